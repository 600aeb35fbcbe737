// The accessibility names the helpers give a control and the parts the
// toolkit builds inside it, read back from real widgets on the headless
// display.
#include "settings/accessible_label.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/accessible_label_check.hpp"

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/colorbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace zd_settings;

using zd_test::shared_display_ready;

// The widgets the toolkit built inside `control` that the tree lists on
// their own: buttons and whatever takes the focus, and scroll bars.
void collect_parts(GtkWidget *widget, std::vector<GtkWidget *>& parts)
{
    // Walks the whole subtree depth-first. A matching widget is collected and still descended
    // into, so parts nested inside other parts are found too.
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
    {
        if (GTK_IS_BUTTON(child) || GTK_IS_SCROLLBAR(child) || gtk_widget_get_focusable(child))
            parts.push_back(child);
        // Nothing inside a popover is collected, although the popover itself is still checked like
        // any other child.
        if (!GTK_IS_POPOVER(child))
            collect_parts(child, parts);
    }
}

std::string label_mismatch(GtkWidget *widget, const std::string& expected)
{
    // gtk_test_accessible_check_property returns NULL on a match and an allocated description
    // otherwise. The widget's type name is put in front so a failure says which part was wrong. An
    // empty result means a match.
    char *found = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget),
        GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
    const std::string text = found ? std::string(G_OBJECT_TYPE_NAME(widget)) + ": " + found : "";
    g_free(found);
    return text;
}

std::string relation_mismatch(GtkWidget *widget, Gtk::Widget& label)
{
    // The same check as label_mismatch, but for the labelled-by relation. Its list of expected
    // widgets ends with nullptr.
    char *found = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(widget),
        GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr);
    const std::string text = found ? std::string(G_OBJECT_TYPE_NAME(widget)) + ": " + found : "";
    g_free(found);
    return text;
}

class AccessibleLabel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Every test stops at once if the shared headless display could not be opened.
        ASSERT_TRUE(shared_display_ready);
    }
};

TEST_F(AccessibleLabel, AControlAndTheToolkitsPartsInsideItAreNamed)
{
    struct Case
    {
        const char *name;
        std::function<Gtk::Widget *()> make;
        // A lower bound: the toolkit may build more parts than the test relies on.
        std::size_t parts; // at least
    };
    const Case cases[] = {
        // Its button and the item the button shows, which takes the focus.
        {"drop-down", [] { return Gtk::make_managed<Gtk::DropDown>(
             Gtk::StringList::create({"First", "Second"})); }, 2},
        {"empty drop-down", [] { return Gtk::make_managed<Gtk::DropDown>(); }, 2},
        {"colour button", [] { return Gtk::make_managed<Gtk::ColorButton>(); }, 1},
        {"scrolled window", [] { return Gtk::make_managed<Gtk::ScrolledWindow>(); }, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case builds its control in its own window, so no part of one case is counted in
        // another.
        Gtk::Window window;
        Gtk::Widget *control = c.make();
        window.set_child(*control);
        set_control_label(*control, "Bar position");
        EXPECT_EQ(zd_test::accessible_label_mismatch(*control, "Bar position"), "");
        std::vector<GtkWidget *> parts;
        collect_parts(control->gobj(), parts);
        // Every part found, not only the minimum, must carry the control's name.
        EXPECT_GE(parts.size(), c.parts);
        for (GtkWidget *part : parts)
            EXPECT_EQ(label_mismatch(part, "Bar position"), "");

        // Named after a row's label instead, through the relation.
        Gtk::Label row_label("Monitor");
        // A second control of the same kind, in another window, is named through the relation so
        // the two ways of naming never share a widget.
        Gtk::Window other;
        Gtk::Widget *related = c.make();
        other.set_child(*related);
        set_labelled_by(*related, row_label);
        EXPECT_EQ(relation_mismatch(related->gobj(), row_label), "");
        std::vector<GtkWidget *> related_parts;
        collect_parts(related->gobj(), related_parts);
        // Both controls of a kind must expose the same number of parts, so the relation reaches as
        // many parts as the plain name did.
        EXPECT_EQ(related_parts.size(), parts.size());
        for (GtkWidget *part : related_parts)
            EXPECT_EQ(relation_mismatch(part, row_label), "");
    }
}

TEST_F(AccessibleLabel, ACardAndTheFlowBoxChildAroundItShareTheName)
{
    // Appending to the FlowBox wraps the card in a FlowBoxChild. The test checks that the wrapper
    // carries the card's name as well.
    Gtk::FlowBox flow;
    auto *card = Gtk::make_managed<Gtk::Button>("\u2795");
    append_named_card(flow, *card, "Browse...");
    ASSERT_NE(card->get_parent(), nullptr);
    EXPECT_TRUE(GTK_IS_FLOW_BOX_CHILD(card->get_parent()->gobj()));
    EXPECT_EQ(zd_test::accessible_label_mismatch(*card, "Browse..."), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*card->get_parent(), "Browse..."), "");
}

TEST_F(AccessibleLabel, AnEmptyLabelIsHiddenUntilItHasText)
{
    Gtk::Label label;
    // The label is hidden at once, then follows its text: set_text shows it and empty markup hides
    // it again.
    hide_while_empty(label);
    EXPECT_FALSE(label.get_visible());
    label.set_text("Saved");
    EXPECT_TRUE(label.get_visible());
    label.set_markup("");
    EXPECT_FALSE(label.get_visible());
}

TEST_F(AccessibleLabel, ADecorativeIconIsLeftOutOfTheTree)
{
    Gtk::Window window;
    Gtk::Image *icon = make_decorative_icon("system-lock-screen-symbolic");
    window.set_child(*icon);
    // The presentation role keeps the icon out of the accessibility tree, while its icon name is
    // kept unchanged.
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(icon->gobj())),
        GTK_ACCESSIBLE_ROLE_PRESENTATION);
    EXPECT_EQ(icon->get_icon_name(), "system-lock-screen-symbolic");
}
} // namespace
