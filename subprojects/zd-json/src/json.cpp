#include "json.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
} // namespace detail

namespace
{
using Document = rapidjson::Document;
using Value = rapidjson::Value;

Document *D(detail::json_doc *d)
{
    return reinterpret_cast<Document *>(d);
}

Value *V(void *v)
{
    return static_cast<Value *>(v);
}

detail::json_doc *new_doc()
{
    auto *doc = new (std::nothrow) Document();
    return reinterpret_cast<detail::json_doc *>(doc);
}

// Strings are NUL-terminated inside the document.
std::string_view up_to_nul(std::string_view s)
{
    auto pos = s.find('\0');
    return pos == std::string_view::npos ? s : s.substr(0, pos);
}

void set_string(Value& v, std::string_view s, Document& doc)
{
    s = up_to_nul(s);
    v.SetString(s.data(), static_cast<rapidjson::SizeType>(s.size()), doc.GetAllocator());
}

// Deep copy of |src| into a fresh value allocated from |doc|.
Value copy_value(const Value *src, Document& doc)
{
    ZD_JSON_CHECK(src != nullptr && "Unsupported JSON type?", "copy_yyjson");
    return Value(*src, doc.GetAllocator());
}

Value::MemberIterator find_first(Value& obj, std::string_view key)
{
    key = up_to_nul(key);
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it)
    {
        std::string_view name(it->name.GetString(), it->name.GetStringLength());
        if (name == key)
        {
            return it;
        }
    }

    return obj.MemberEnd();
}

// Forwards every event to the document and refuses nesting past the limit.
struct DepthLimitedHandler
{
    Document& doc;
    unsigned depth = 0;

    bool Null() { return doc.Null(); }
    bool Bool(bool b) { return doc.Bool(b); }
    bool Int(int i) { return doc.Int(i); }
    bool Uint(unsigned u) { return doc.Uint(u); }
    bool Int64(int64_t i) { return doc.Int64(i); }
    bool Uint64(uint64_t u) { return doc.Uint64(u); }
    bool Double(double d) { return doc.Double(d); }
    bool RawNumber(const char *s, rapidjson::SizeType len, bool copy)
    {
        return doc.RawNumber(s, len, copy);
    }
    bool String(const char *s, rapidjson::SizeType len, bool copy)
    {
        return doc.String(s, len, copy);
    }
    bool Key(const char *s, rapidjson::SizeType len, bool copy)
    {
        return doc.Key(s, len, copy);
    }
    bool StartObject()
    {
        return ++depth <= json_max_depth && doc.StartObject();
    }
    bool EndObject(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndObject(n);
    }
    bool StartArray()
    {
        return ++depth <= json_max_depth && doc.StartArray();
    }
    bool EndArray(rapidjson::SizeType n)
    {
        --depth;
        return doc.EndArray(n);
    }
};
} // namespace

// ---- json_base: finding the value ----

void *json_base::node() const
{
    if (!doc_)
    {
        return nullptr;
    }

    Value *v = D(doc_);
    for (const auto& step : path_)
    {
        if (step.member && v->IsObject() && step.index < v->MemberCount())
        {
            v = &(v->MemberBegin() + step.index)->value;
        } else if (!step.member && v->IsArray() && step.index < v->Size())
        {
            v = &(*v)[step.index];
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

bool json_base::is_null() const { auto *v = V(node()); return v && v->IsNull(); }
bool json_base::is_bool() const { auto *v = V(node()); return v && v->IsBool(); }
bool json_base::is_int() const { auto *v = V(node()); return v && v->IsInt(); }
bool json_base::is_int64() const { auto *v = V(node()); return v && v->IsInt64(); }
bool json_base::is_uint() const { auto *v = V(node()); return v && v->IsUint(); }
bool json_base::is_uint64() const { auto *v = V(node()); return v && v->IsUint64(); }
bool json_base::is_double() const { auto *v = V(node()); return v && v->IsNumber(); }
bool json_base::is_string() const { auto *v = V(node()); return v && v->IsString(); }
bool json_base::is_array() const { auto *v = V(node()); return v && v->IsArray(); }
bool json_base::is_object() const { auto *v = V(node()); return v && v->IsObject(); }

// ---- conversions ----

json_base::operator int() const
{
    ZD_JSON_CHECK(is_int(), "operator int");
    return V(node())->GetInt();
}

json_base::operator long() const
{
    ZD_JSON_CHECK(is_int64(), "operator long");
    return static_cast<long>(V(node())->GetInt64());
}

json_base::operator unsigned int() const
{
    ZD_JSON_CHECK(is_uint(), "operator unsigned int");
    return V(node())->GetUint();
}

json_base::operator unsigned long() const
{
    ZD_JSON_CHECK(is_uint64(), "operator unsigned long");
    return static_cast<unsigned long>(V(node())->GetUint64());
}

json_base::operator bool() const
{
    ZD_JSON_CHECK(is_bool(), "operator bool");
    return V(node())->GetBool();
}

json_base::operator double() const
{
    ZD_JSON_CHECK(is_double(), "operator double");
    return V(node())->GetDouble();
}

json_base::operator std::string() const
{
    ZD_JSON_CHECK(is_string(), "operator basic_string");
    return std::string(V(node())->GetString());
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
    Value& obj = *V(node());
    Document& doc = *D(doc_);
    if (obj.IsNull())
    {
        obj.SetObject();
    }

    auto it = find_first(obj, key);
    if (it == obj.MemberEnd())
    {
        Value name;
        set_string(name, key, doc);
        obj.AddMember(name, Value(), doc.GetAllocator());
        it = obj.MemberEnd() - 1;
    }

    return child({static_cast<std::uint32_t>(it - obj.MemberBegin()), true});
}

json_ref_t json_base::operator[](const char *key)
{
    return (*this)[std::string_view(key ? key : "")];
}

std::size_t json_base::size() const
{
    ZD_JSON_CHECK(is_array(), "size");
    return V(node())->Size();
}

bool json_base::has_member(std::string_view key) const
{
    if (!is_object())
    {
        return false;
    }

    Value *obj = V(node());
    return find_first(*obj, key) != obj->MemberEnd();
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

    Value *obj = V(node());
    for (auto it = obj->MemberBegin(); it != obj->MemberEnd(); ++it)
    {
        names.emplace_back(it->name.GetString());
    }

    return names;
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
        Value copy = copy_value(V(other.node()), *D(doc_));
        V(node())->PushBack(copy, D(doc_)->GetAllocator());
    }
}

void json_base::append(int v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(v), D(doc_)->GetAllocator());
    }
}

void json_base::append(long v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(static_cast<int64_t>(v)), D(doc_)->GetAllocator());
    }
}

void json_base::append(unsigned int v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(v), D(doc_)->GetAllocator());
    }
}

void json_base::append(unsigned long v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(static_cast<uint64_t>(v)), D(doc_)->GetAllocator());
    }
}

void json_base::append(double v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(v), D(doc_)->GetAllocator());
    }
}

void json_base::append(bool v)
{
    if (pushable())
    {
        V(node())->PushBack(Value(v), D(doc_)->GetAllocator());
    }
}

void json_base::append(const std::string& v)
{
    if (pushable())
    {
        Value s;
        set_string(s, v, *D(doc_));
        V(node())->PushBack(s, D(doc_)->GetAllocator());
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

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (auto *v = V(node()))
    {
        v->Accept(writer);
    }

    out(buffer.GetString(), buffer.GetSize());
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
    Value copy = copy_value(V(other.node()), *D(doc_));
    *V(node()) = copy;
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

json_ref_t& json_ref_t::operator=(int v)
{
    if (auto *target = V(node()))
    {
        target->SetInt(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(long v)
{
    if (auto *target = V(node()))
    {
        target->SetInt64(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(unsigned int v)
{
    if (auto *target = V(node()))
    {
        target->SetUint(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(unsigned long v)
{
    if (auto *target = V(node()))
    {
        target->SetUint64(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(bool v)
{
    if (auto *target = V(node()))
    {
        target->SetBool(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(double v)
{
    if (auto *target = V(node()))
    {
        target->SetDouble(v);
    }

    return *this;
}

json_ref_t& json_ref_t::operator=(const std::string& v)
{
    if (auto *target = V(node()))
    {
        set_string(*target, v, *D(doc_));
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
    delete D(doc_);
    doc_ = doc;
    path_.clear();
}

void json_t::copy_from(const json_base& other)
{
    auto *doc = new_doc();
    if (doc)
    {
        Value copy = copy_value(V(other.node()), *D(doc));
        static_cast<Value&>(*D(doc)) = copy;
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
        delete D(doc_);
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
        root->SetArray();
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
        return std::string("Failed to parse JSON, error 0: out of memory(at offset 0)");
    }

    // Full precision: numbers read as the nearest double, not within a few ULP.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag |
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    rapidjson::Reader reader;
    rapidjson::ParseResult result;
    auto generate = [&] (Document& d)
    {
        DepthLimitedHandler handler{d};
        result = reader.Parse<flags>(input, handler);
        return !result.IsError();
    };
    D(doc)->Populate(generate);

    // The reader takes a NUL byte for the end of the text; anything after
    // the value must still be refused.
    if (!result.IsError() && input.Tell() < text.size())
    {
        result.Set(rapidjson::kParseErrorDocumentRootNotSingular, input.Tell());
    }

    if (result.IsError())
    {
        delete D(doc);
        return "Failed to parse JSON, error " + std::to_string(result.Code()) + ": " +
            rapidjson::GetParseError_En(result.Code()) + "(at offset " +
            std::to_string(result.Offset()) + ")";
    }

    out.reset(doc);
    return std::nullopt;
}

} // namespace zd
