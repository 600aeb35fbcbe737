#include "json.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include <nlohmann/json.hpp>

// Checked in every build type: a failed precondition stops the program.
#define ZD_JSON_CHECK(cond, op) \
    ((cond) ? (void)0 : ::zd::detail::check_failed(op, __FILE__, __LINE__, #cond))

namespace zd
{
namespace detail
{
[[noreturn]] static void check_failed(const char *op, const char *file, int line, const char *cond)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, op, cond);
    std::fflush(stderr);
    std::abort();
}

// nlohmann's ordered_json keeps members in document order. Its object is a
// vector of (key, value) pairs; we add members to that vector directly so
// that a key read twice is kept twice (look-ups find the first).
struct json_doc
{
    nlohmann::ordered_json root;
};
} // namespace detail

namespace
{
using Json = nlohmann::ordered_json;
using Array = Json::array_t;
using Members = Json::object_t::Container;

Json *V(void *v)
{
    return static_cast<Json *>(v);
}

Members& members(Json& object)
{
    return static_cast<Members&>(object.get_ref<Json::object_t&>());
}

Array& elements(Json& array)
{
    return array.get_ref<Array&>();
}

detail::json_doc *new_doc()
{
    return new (std::nothrow) detail::json_doc();
}

// Strings are NUL-terminated inside the document.
std::string_view up_to_nul(std::string_view s)
{
    auto pos = s.find('\0');
    return pos == std::string_view::npos ? s : s.substr(0, pos);
}

void cut_at_nul(std::string& s)
{
    auto pos = s.find('\0');
    if (pos != std::string::npos)
    {
        s.resize(pos);
    }
}

Json string_value(std::string_view s)
{
    return Json(std::string(up_to_nul(s)));
}

// Deep copy of |src| (an own copy: |src| may live in the target's document).
Json copy_value(const Json *src)
{
    ZD_JSON_CHECK(src != nullptr && "Unsupported JSON type?", "copy_yyjson");
    ZD_JSON_CHECK(!src->is_binary() && !src->is_discarded() && "Unsupported JSON type?",
        "copy_yyjson");
    return Json(*src);
}

Members::iterator find_first(Json& obj, std::string_view key)
{
    key = up_to_nul(key);
    auto& list = members(obj);
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->first == key)
        {
            return it;
        }
    }

    return list.end();
}

std::int64_t signed_of(const Json& v)
{
    return *v.get_ptr<const Json::number_integer_t *>();
}

std::uint64_t unsigned_of(const Json& v)
{
    return *v.get_ptr<const Json::number_unsigned_t *>();
}

// ---- parsing ----

struct ParseError
{
    int id = 0;
    std::string message;
    std::size_t offset = 0;
};

std::string error_text(const ParseError& e)
{
    return "Failed to parse JSON, error " + std::to_string(e.id) + ": " + e.message +
        "(at offset " + std::to_string(e.offset) + ")";
}

// The library's message without its "[json.exception.KIND.ID] " prefix, the
// echoed input cut short, and only printable ASCII (the input's bytes may
// be anything; the text goes to logs, notes and labels).
std::string library_message(const std::string& what, const std::string& last_token)
{
    std::string msg = what;
    if (msg.rfind("[json.exception.", 0) == 0)
    {
        auto end = msg.find("] ");
        if (end != std::string::npos)
        {
            msg.erase(0, end + 2);
        }
    }

    constexpr std::size_t keep = 32;
    if (last_token.size() > keep)
    {
        auto pos = msg.find(last_token);
        if (pos != std::string::npos)
        {
            msg.replace(pos, last_token.size(), "..." + last_token.substr(last_token.size() - keep));
        }
    }

    for (char& c : msg)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f)
        {
            c = '?';
        }
    }

    return msg;
}

// Builds the document from the library's events. Unlike the library's own
// builder it keeps every member of an object, duplicates included, and it
// refuses nesting past json_max_depth.
class Builder final : public nlohmann::json_sax<Json>
{
  public:
    explicit Builder(Json& root) : root_(root)
    {}

    ParseError error;
    bool failed = false;
    bool too_deep = false;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }

    bool string(string_t& v) override
    {
        cut_at_nul(v);
        return put(Json(std::move(v)));
    }

    bool binary(binary_t&) override
    {
        // Not produced by JSON text.
        return false;
    }

    bool start_object(std::size_t) override
    {
        return open(Json::value_t::object);
    }

    bool key(string_t& k) override
    {
        cut_at_nul(k);
        auto& list = members(*stack_.back());
        list.emplace_back(std::move(k), Json());
        member_ = &list.back().second;
        return true;
    }

    bool end_object() override
    {
        stack_.pop_back();
        return true;
    }

    bool start_array(std::size_t) override
    {
        return open(Json::value_t::array);
    }

    bool end_array() override
    {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
        const nlohmann::detail::exception& ex) override
    {
        failed = true;
        error.id = ex.id;
        error.message = library_message(ex.what(), last_token);
        // The library counts the bytes it read, the one in error included.
        error.offset = position > 0 ? position - 1 : 0;
        return false;
    }

  private:
    Json *put(Json&& v)
    {
        if (stack_.empty())
        {
            root_ = std::move(v);
            return &root_;
        }

        Json& parent = *stack_.back();
        if (parent.is_array())
        {
            auto& list = elements(parent);
            list.push_back(std::move(v));
            return &list.back();
        }

        *member_ = std::move(v);
        return member_;
    }

    bool open(Json::value_t kind)
    {
        if (stack_.size() >= json_max_depth)
        {
            too_deep = true;
            return false;
        }

        // A container's own address is stable until its parent grows, and
        // the parent only grows after this container is closed.
        stack_.push_back(put(Json(kind)));
        return true;
    }

    Json& root_;
    std::vector<Json *> stack_;
    Json *member_ = nullptr;
};

enum class Cut
{
    none,
    nul_byte,
    too_deep,
};

// Where the text stops being handed to the library: at a NUL byte (which
// the library would take for the end of the text) or at the opening bracket
// that nests past json_max_depth. For text that is valid up to that point
// this tracks strings exactly as the library does; text that is not is
// refused by the library before it gets there.
std::size_t find_cut(std::string_view text, Cut& cut)
{
    bool in_string = false;
    bool escaped = false;
    unsigned depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\0')
        {
            cut = Cut::nul_byte;
            return i;
        }

        if (in_string)
        {
            if (escaped)
            {
                escaped = false;
            } else if (c == '\\')
            {
                escaped = true;
            } else if (c == '"')
            {
                in_string = false;
            }
        } else if (c == '"')
        {
            in_string = true;
        } else if (c == '[' || c == '{')
        {
            if (++depth > json_max_depth)
            {
                cut = Cut::too_deep;
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    cut = Cut::none;
    return text.size();
}

ParseError cut_error(Cut cut, std::size_t offset)
{
    if (cut == Cut::nul_byte)
    {
        return {json_error_nul_byte, "NUL byte in the text", offset};
    }

    return {json_error_too_deep,
        "arrays and objects nested deeper than " + std::to_string(json_max_depth), offset};
}

// Reads |text| into |doc|; the error when it is refused.
std::optional<ParseError> read_text(std::string_view text, Json& doc)
{
    // The library skips a byte-order mark silently; JSON text has none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
    {
        return ParseError{json_error_byte_order_mark, "byte-order mark before the value", 0};
    }

    Cut cut = Cut::none;
    const std::size_t end = find_cut(text, cut);
    Builder builder(doc);
    bool ok = false;
    try
    {
        ok = Json::sax_parse(text.data(), text.data() + end, &builder,
            nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::bad_alloc&)
    {
        return ParseError{json_error_out_of_memory, "out of memory", 0};
    } catch (const nlohmann::json::parse_error& e)
    {
        return ParseError{e.id, library_message(e.what(), ""), e.byte > 0 ? e.byte - 1 : 0};
    } catch (const nlohmann::json::exception& e)
    {
        return ParseError{e.id, library_message(e.what(), ""), 0};
    } catch (const std::exception& e)
    {
        return ParseError{json_error_other, library_message(e.what(), ""), 0};
    }

    if (ok && cut == Cut::none)
    {
        return std::nullopt;
    }

    // The library stopped at the cut (it read an early end there), or did
    // not stop at all.
    if (cut != Cut::none && (ok || builder.too_deep || !builder.failed ||
                             builder.error.offset >= end))
    {
        return cut_error(cut, end);
    }

    if (builder.failed)
    {
        return builder.error;
    }

    // Not reached: the builder refuses only nesting, which the cut bounds.
    return cut_error(Cut::too_deep, end);
}
} // namespace

// ---- json_base: finding the value ----

void *json_base::node() const
{
    if (!doc_)
    {
        return nullptr;
    }

    Json *v = &doc_->root;
    for (const auto& step : path_)
    {
        if (step.member && v->is_object() && step.index < members(*v).size())
        {
            v = &members(*v)[step.index].second;
        } else if (!step.member && v->is_array() && step.index < elements(*v).size())
        {
            v = &elements(*v)[step.index];
        } else
        {
            return nullptr;
        }
    }

    return v;
}

json_ref_t json_base::child(detail::json_step step) const
{
    std::vector<detail::json_step> path = path_;
    path.push_back(step);
    return json_ref_t(doc_, std::move(path));
}

// ---- json_base: kind tests ----

bool json_base::is_null() const
{
    auto *v = V(node());
    return v && v->is_null();
}

bool json_base::is_bool() const
{
    auto *v = V(node());
    return v && v->is_boolean();
}

bool json_base::is_int() const
{
    auto *v = V(node());
    if (!v || !v->is_number_integer())
    {
        return false;
    }

    if (v->is_number_unsigned())
    {
        return unsigned_of(*v) <= static_cast<std::uint64_t>(INT32_MAX);
    }

    return signed_of(*v) >= INT32_MIN && signed_of(*v) <= INT32_MAX;
}

bool json_base::is_int64() const
{
    auto *v = V(node());
    if (!v || !v->is_number_integer())
    {
        return false;
    }

    return !v->is_number_unsigned() || unsigned_of(*v) <= static_cast<std::uint64_t>(INT64_MAX);
}

bool json_base::is_uint() const
{
    auto *v = V(node());
    return v && v->is_number_unsigned() && unsigned_of(*v) <= UINT32_MAX;
}

bool json_base::is_uint64() const
{
    auto *v = V(node());
    return v && v->is_number_unsigned();
}

bool json_base::is_double() const
{
    auto *v = V(node());
    return v && v->is_number();
}

bool json_base::is_string() const
{
    auto *v = V(node());
    return v && v->is_string();
}

bool json_base::is_array() const
{
    auto *v = V(node());
    return v && v->is_array();
}

bool json_base::is_object() const
{
    auto *v = V(node());
    return v && v->is_object();
}

// ---- conversions ----

json_base::operator int() const
{
    ZD_JSON_CHECK(is_int(), "operator int");
    auto *v = V(node());
    return v->is_number_unsigned() ? static_cast<int>(unsigned_of(*v)) :
        static_cast<int>(signed_of(*v));
}

json_base::operator long() const
{
    ZD_JSON_CHECK(is_int64(), "operator long");
    auto *v = V(node());
    return v->is_number_unsigned() ? static_cast<long>(unsigned_of(*v)) :
        static_cast<long>(signed_of(*v));
}

json_base::operator unsigned int() const
{
    ZD_JSON_CHECK(is_uint(), "operator unsigned int");
    return static_cast<unsigned int>(unsigned_of(*V(node())));
}

json_base::operator unsigned long() const
{
    ZD_JSON_CHECK(is_uint64(), "operator unsigned long");
    return static_cast<unsigned long>(unsigned_of(*V(node())));
}

json_base::operator bool() const
{
    ZD_JSON_CHECK(is_bool(), "operator bool");
    return V(node())->get<bool>();
}

json_base::operator double() const
{
    ZD_JSON_CHECK(is_double(), "operator double");
    auto *v = V(node());
    if (v->is_number_float())
    {
        return *v->get_ptr<const Json::number_float_t *>();
    }

    return v->is_number_unsigned() ? static_cast<double>(unsigned_of(*v)) :
        static_cast<double>(signed_of(*v));
}

json_base::operator std::string() const
{
    ZD_JSON_CHECK(is_string(), "operator basic_string");
    return std::string(up_to_nul(V(node())->get_ref<const std::string&>()));
}

// ---- access ----

json_ref_t json_base::operator[](std::size_t idx) const
{
    ZD_JSON_CHECK(is_array(), "operator[]");
    ZD_JSON_CHECK(size() > idx, "operator[]");
    return child({static_cast<std::uint32_t>(idx), false});
}

json_ref_t json_base::operator[](int idx) const
{
    ZD_JSON_CHECK(idx >= 0, "operator[]");
    return (*this)[static_cast<std::size_t>(idx)];
}

json_ref_t json_base::operator[](std::size_t idx)
{
    return std::as_const(*this)[idx];
}

json_ref_t json_base::operator[](int idx)
{
    return std::as_const(*this)[idx];
}

json_ref_t json_base::operator[](std::string_view key)
{
    ZD_JSON_CHECK((is_object() || is_null()) &&
                  "Trying to access into JSON value that is not an object!",
                  "operator[]");
    Json& obj = *V(node());
    if (obj.is_null())
    {
        obj = Json(Json::value_t::object);
    }

    auto it = find_first(obj, key);
    auto& list = members(obj);
    if (it == list.end())
    {
        list.emplace_back(std::string(up_to_nul(key)), Json());
        it = list.end() - 1;
    }

    return child({static_cast<std::uint32_t>(it - list.begin()), true});
}

json_ref_t json_base::operator[](const char *key)
{
    return (*this)[std::string_view(key ? key : "")];
}

std::size_t json_base::size() const
{
    ZD_JSON_CHECK(is_array(), "size");
    return elements(*V(node())).size();
}

bool json_base::has_member(std::string_view key) const
{
    if (!is_object())
    {
        return false;
    }

    Json& obj = *V(node());
    return find_first(obj, key) != members(obj).end();
}

bool json_base::has_member(const char *key) const
{
    return key != nullptr && has_member(std::string_view(key));
}

std::vector<std::string> json_base::get_member_names() const
{
    std::vector<std::string> names;
    if (!is_object())
    {
        return names;
    }

    for (const auto& member : members(*V(node())))
    {
        names.emplace_back(up_to_nul(member.first));
    }

    return names;
}

std::vector<std::pair<std::string, json_ref_t>> json_base::get_members() const
{
    std::vector<std::pair<std::string, json_ref_t>> list;
    if (!is_object())
    {
        return list;
    }

    const auto& all = members(*V(node()));
    list.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        list.emplace_back(std::string(up_to_nul(all[i].first)),
            child({static_cast<std::uint32_t>(i), true}));
    }

    return list;
}

// ---- appends ----

bool json_base::pushable() const
{
    if (!doc_ || !node())
    {
        return false;
    }

    ZD_JSON_CHECK(is_array(), "append");
    return true;
}

void json_base::append(const json_base& other)
{
    if (pushable())
    {
        // Copy first: |other| may be an element of this array.
        Json copy = copy_value(V(other.node()));
        elements(*V(node())).push_back(std::move(copy));
    }
}

#define ZD_JSON_APPEND(T) \
    void json_base::append(T v) \
    { \
        if (pushable()) \
        { \
            elements(*V(node())).push_back(Json(v)); \
        } \
    }

ZD_JSON_APPEND(int)
ZD_JSON_APPEND(long)
ZD_JSON_APPEND(unsigned int)
ZD_JSON_APPEND(unsigned long)
ZD_JSON_APPEND(double)
ZD_JSON_APPEND(bool)

#undef ZD_JSON_APPEND

void json_base::append(const std::string& v)
{
    if (pushable())
    {
        elements(*V(node())).push_back(string_value(v));
    }
}

void json_base::append(const char *v)
{
    if (v != nullptr)
    {
        append(std::string(v));
    }
}

// ---- text ----

void json_base::serialize(const std::function<void(const char *, std::size_t)>& out) const
{
    if (!out)
    {
        throw std::bad_function_call();
    }

    std::string text;
    if (auto *v = V(node()))
    {
        // Compact. Bytes that are not UTF-8 (only ever from a caller's
        // assignment: the reader refuses them) are written as U+FFFD, so the
        // text is always JSON; NaN and infinities are written as null.
        text = v->dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    out(text.data(), text.size());
}

std::string json_base::serialize() const
{
    std::string text;
    serialize([&text] (const char *data, std::size_t len) { text.assign(data, len); });
    return text;
}

// ---- json_ref_t ----

void json_ref_t::assign_copy(const json_base& other)
{
    if (!doc_ || !node())
    {
        return;
    }

    // Copy first: |other| may be a child of the value being replaced.
    Json copy = copy_value(V(other.node()));
    *V(node()) = std::move(copy);
}

json_ref_t& json_ref_t::operator=(const json_ref_t& other)
{
    if (this != &other)
    {
        assign_copy(other);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(const json_t& other)
{
    assign_copy(other);
    return *this;
}

#define ZD_JSON_REF_ASSIGN(T) \
    json_ref_t& json_ref_t::operator=(T v) \
    { \
        if (auto *target = V(node())) \
        { \
            *target = Json(v); \
        } \
        return *this; \
    }

// Json(v) keeps the kind of the C++ type: int and long give the signed
// kind whatever the value, unsigned types the unsigned kind.
ZD_JSON_REF_ASSIGN(int)
ZD_JSON_REF_ASSIGN(long)
ZD_JSON_REF_ASSIGN(unsigned int)
ZD_JSON_REF_ASSIGN(unsigned long)
ZD_JSON_REF_ASSIGN(bool)
ZD_JSON_REF_ASSIGN(double)

#undef ZD_JSON_REF_ASSIGN

json_ref_t& json_ref_t::operator=(const std::string& v)
{
    if (auto *target = V(node()))
    {
        *target = string_value(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(const char *v)
{
    if (v != nullptr)
    {
        *this = std::string(v);
    }

    return *this;
}

// ---- json_t ----

json_t::json_t() : json_t(new_doc())
{}

json_t::json_t(detail::json_doc *adopted)
{
    reset(adopted);
}

json_t::~json_t()
{
    reset(nullptr);
}

void json_t::reset(detail::json_doc *doc)
{
    delete doc_;
    doc_ = doc;
    path_.clear();
}

void json_t::copy_from(const json_base& other)
{
    auto *doc = new_doc();
    if (doc)
    {
        doc->root = copy_value(V(other.node()));
    }

    reset(doc);
}

json_t::json_t(const json_t& other) : json_base()
{
    copy_from(other);
}

json_t::json_t(const json_ref_t& other) : json_base()
{
    copy_from(other);
}

json_t::json_t(json_t&& other) noexcept : json_base(other.doc_, {})
{
    other.doc_ = nullptr;
}

json_t& json_t::operator=(const json_t& other)
{
    if (this != &other)
    {
        copy_from(other);
    }

    return *this;
}

json_t& json_t::operator=(const json_ref_t& other)
{
    if (other.doc_ != doc_ || !other.path_.empty())
    {
        // |other| may point into our own document: copy before freeing it.
        json_t tmp(other);
        *this = std::move(tmp);
    }

    return *this;
}

json_t& json_t::operator=(json_t&& other) noexcept
{
    if (this != &other)
    {
        delete doc_;
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }

    return *this;
}

#define ZD_JSON_VALUE_CTOR(T) \
    json_t::json_t(T v) : json_t() \
    { \
        json_ref_t(doc_, {}) = v; \
    } \
    json_t& json_t::operator=(T v) \
    { \
        json_t tmp(v); \
        return *this = std::move(tmp); \
    }

ZD_JSON_VALUE_CTOR(int)
ZD_JSON_VALUE_CTOR(long)
ZD_JSON_VALUE_CTOR(unsigned int)
ZD_JSON_VALUE_CTOR(unsigned long)
ZD_JSON_VALUE_CTOR(double)
ZD_JSON_VALUE_CTOR(bool)
ZD_JSON_VALUE_CTOR(const std::string&)
ZD_JSON_VALUE_CTOR(const char *)

#undef ZD_JSON_VALUE_CTOR

json_t json_t::array()
{
    json_t v;
    if (auto *root = V(v.node()))
    {
        *root = Json::array();
    }

    return v;
}

json_t json_t::null()
{
    return json_t();
}

std::optional<std::string> json_t::parse_string(std::string_view text, json_t& out)
{
    auto *doc = new_doc();
    if (!doc)
    {
        return error_text({json_error_out_of_memory, "out of memory", 0});
    }

    // Every library exception ends here, as the parse-error text.
    std::optional<ParseError> error;
    try
    {
        error = read_text(text, doc->root);
    } catch (const std::bad_alloc&)
    {
        error = ParseError{json_error_out_of_memory, "out of memory", 0};
    } catch (const std::exception& e)
    {
        error = ParseError{json_error_other, library_message(e.what(), ""), 0};
    }

    if (error)
    {
        delete doc;
        return error_text(*error);
    }

    out.reset(doc);
    return std::nullopt;
}

} // namespace zd
