#pragma once

// A JSON value that owns a mutable document (zd::json_t), and references into
// such a document (zd::json_ref_t), over nlohmann-json (ordered_json, so
// members keep their document order). Preconditions of conversions and access
// are checked in every build; callers test the kind of any value that comes
// from outside the program before converting or indexing it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zd
{
namespace detail
{
struct json_doc;

// One step from a value to its child: the position of a member of an object
// or of an element of an array.
struct json_step
{
    std::uint32_t index;
    bool member;
};
} // namespace detail

class json_t;
class json_ref_t;

// Operations shared by owning values and references.
class json_base
{
  public:
    bool is_null() const;
    bool is_bool() const;
    bool is_int() const;
    bool is_int64() const;
    bool is_uint() const;
    bool is_uint64() const;
    bool is_double() const;
    bool is_string() const;
    bool is_array() const;
    bool is_object() const;

    operator int() const;
    operator long() const;
    operator unsigned int() const;
    operator unsigned long() const;
    operator bool() const;
    operator double() const;
    operator std::string() const;

    json_ref_t operator[](std::size_t idx);
    json_ref_t operator[](int idx);
    json_ref_t operator[](std::size_t idx) const;
    json_ref_t operator[](int idx) const;
    json_ref_t operator[](std::string_view key);
    json_ref_t operator[](const char *key);
    std::size_t size() const;

    bool has_member(std::string_view key) const;
    bool has_member(const char *key) const;
    std::vector<std::string> get_member_names() const;
    // Every member of an object in document order, duplicates included, with
    // a reference to its own value (a look-up by key finds the first of
    // duplicates); empty for every other kind.
    std::vector<std::pair<std::string, json_ref_t>> get_members() const;

    void append(const json_base& other);
    void append(int v);
    void append(long v);
    void append(unsigned int v);
    void append(unsigned long v);
    void append(double v);
    void append(bool v);
    void append(const std::string& v);
    void append(const char *v);

    std::string serialize() const;
    void serialize(const std::function<void(const char *, std::size_t)>& out) const;

  protected:
    json_base() = default;
    json_base(detail::json_doc *doc, std::vector<detail::json_step> path) :
        doc_(doc), path_(std::move(path))
    {}

    // The value, found again from the root on every use: growing a container
    // moves its children in memory, but never changes their positions.
    void *node() const;
    bool pushable() const;
    json_ref_t child(detail::json_step step) const;

    detail::json_doc *doc_ = nullptr;
    // Positions from the root; empty for the root itself.
    std::vector<detail::json_step> path_;

    friend class json_t;
    friend class json_ref_t;
};

// A reference to a value inside a document it does not own. Assigning to it
// changes the referenced value in place.
class json_ref_t : public json_base
{
  public:
    json_ref_t(const json_ref_t&) = default;

    json_ref_t& operator=(const json_ref_t& other);
    json_ref_t& operator=(const json_t& other);
    json_ref_t& operator=(int v);
    json_ref_t& operator=(long v);
    json_ref_t& operator=(unsigned int v);
    json_ref_t& operator=(unsigned long v);
    json_ref_t& operator=(bool v);
    json_ref_t& operator=(double v);
    json_ref_t& operator=(const std::string& v);
    json_ref_t& operator=(const char *v);

  private:
    json_ref_t(detail::json_doc *doc, std::vector<detail::json_step> path) :
        json_base(doc, std::move(path))
    {}
    void assign_copy(const json_base& other);

    friend class json_base;
    friend class json_t;
};

// A value owning its own document; the value stands for the document's root.
class json_t : public json_base
{
  public:
    json_t();
    ~json_t();

    json_t(const json_t& other);
    json_t(const json_ref_t& other);
    json_t(json_t&& other) noexcept;
    json_t& operator=(const json_t& other);
    json_t& operator=(const json_ref_t& other);
    json_t& operator=(json_t&& other) noexcept;

    json_t(int v);
    json_t(long v);
    json_t(unsigned int v);
    json_t(unsigned long v);
    json_t(double v);
    json_t(bool v);
    json_t(const std::string& v);
    json_t(const char *v);

    json_t& operator=(int v);
    json_t& operator=(long v);
    json_t& operator=(unsigned int v);
    json_t& operator=(unsigned long v);
    json_t& operator=(double v);
    json_t& operator=(bool v);
    json_t& operator=(const std::string& v);
    json_t& operator=(const char *v);

    static json_t array();
    static json_t null();

    // Strict read of the whole text (RFC 8259: no comments, trailing commas,
    // NaN, byte-order mark or NUL byte; numbers must fit a double; strings
    // must be UTF-8 without lone surrogates; at most json_max_depth levels).
    // On failure |out| is unchanged and the error text is returned:
    // "Failed to parse JSON, error N: MESSAGE(at offset K)", where N is the
    // library's error id (101 and up, e.g. 101 syntax error, 406 number out
    // of range) or one of the json_error_* ids below, and K the byte offset
    // (from 0) at which the text was refused.
    static std::optional<std::string> parse_string(std::string_view text, json_t& out);

  private:
    explicit json_t(detail::json_doc *adopted);
    void reset(detail::json_doc *doc);
    void copy_from(const json_base& other);
};

// Deepest nesting of arrays and objects that parse_string accepts.
inline constexpr unsigned json_max_depth = 512;

// Error ids of parse_string's own refusals; the library's start at 101.
inline constexpr int json_error_out_of_memory = 1;
inline constexpr int json_error_byte_order_mark = 2;
inline constexpr int json_error_nul_byte = 3;
inline constexpr int json_error_too_deep = 4;
inline constexpr int json_error_other = 5;

} // namespace zd
