// The yardstick of the start-up benchmark: the smallest gtkmm program that
// opens a window with one label.

#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>

namespace
{
class BareWindow : public Gtk::Window
{
  public:
    BareWindow()
    {
        set_title("Bare window");
        set_default_size(1080, 720);
        label_.set_text("Bare window");
        set_child(label_);
    }

  private:
    Gtk::Label label_;
};
} // namespace

int main(int argc, char **argv)
{
    auto app = Gtk::Application::create("org.zandre.BareWindow",
        Gio::Application::Flags::NON_UNIQUE);
    std::unique_ptr<BareWindow> window;
    // Shown the way zd-settings shows its window.
    app->signal_activate().connect([&] {
        window = std::make_unique<BareWindow>();
        app->add_window(*window);
        window->present();
    });
    return app->run(argc, argv);
}
