// The JSON writer and the record <-> JSON mapping used for the vault file, the
// portable file and every reply.
//
// A record type declares its members once, as a tuple of fields returned by a
// function `jsonFields(const T*)` found by argument-dependent lookup; Encode
// and Decode both walk that table, so the key, order and omission rule of a
// member are written down in exactly one place.
//
// Writing: members in declaration order; fields marked Omit::Empty are left
// out when empty/false/absent; Omit::NullIfEmpty writes an empty list as null;
// an absent optional is null. Reading is lenient: keys match exactly, else
// without regard to ASCII letter case; unknown members are ignored; a later
// duplicate wins; null leaves a scalar as it was and empties an optional or a
// list; a value of the wrong type is skipped and reported as the first error
// while the rest is still decoded.
#pragma once
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace qb::json {

// ---------------------------------------------------------------- writer ---

void AppendString(std::string& out, std::string_view s);  // quoted and escaped
bool AppendDouble(std::string& out, double d);            // false for NaN/Inf

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  void Key(std::string_view k);
  void String(std::string_view s);
  void Int(int64_t i);
  void Double(double d);
  void Bool(bool b);
  void Null();
  void Time(const Timestamp& t);
  // A value that is already encoded (compact).
  void Raw(std::string_view encoded);

  bool ok() const { return ok_; }
  void Reserve(size_t n) { out_.reserve(n); }
  std::string& out() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void beforeValue();
  void newline();

  std::string out_;
  std::vector<int> counts_;  // elements written per open container
  bool pretty_;
  bool afterKey_ = false;
  bool ok_ = true;
};

// ---------------------------------------------------------------- fields ---

enum class Omit { Never, Empty, NullIfEmpty };

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*ptr;
  Omit omit;
};

template <class C, class M>
constexpr Field<C, M> F(const char* key, M C::*ptr, Omit omit = Omit::Never) {
  return Field<C, M>{key, ptr, omit};
}

template <class T>
concept Record = requires(const T* p) {
  jsonFields(p);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// An ad-hoc reply object: members are sorted by key when written, as maps are.
class Obj {
 public:
  template <class T>
  Obj& Put(std::string key, const T& value);
  Obj& PutRaw(std::string key, std::string encoded) {
    members_.emplace_back(std::move(key), std::move(encoded));
    return *this;
  }
  const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }
  bool ok() const { return ok_; }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
  bool ok_ = true;
};

// ---------------------------------------------------------------- encode ---

template <class T>
void Put(Writer& w, const T& v);

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <class C, class M>
void PutField(Writer& w, const C& rec, const Field<C, M>& f) {
  const M& v = rec.*(f.ptr);
  if (f.omit == Omit::Empty && IsEmptyValue(v)) return;
  w.Key(f.key);
  if constexpr (IsVector<M>::value) {
    if (f.omit == Omit::NullIfEmpty && v.empty()) {
      w.Null();
      return;
    }
  }
  Put(w, v);
}

template <class T>
void Put(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    w.Time(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      Put(w, *v);
    else
      w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Put(w, e);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Put(w, e);
    }
    w.EndObject();
  } else if constexpr (std::is_same_v<T, Obj>) {
    auto members = v.members();
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    w.BeginObject();
    for (const auto& [k, raw] : members) {
      w.Key(k);
      w.Raw(raw);
    }
    w.EndObject();
  } else if constexpr (Record<T>) {
    w.BeginObject();
    std::apply([&](const auto&... f) { (PutField(w, v, f), ...); },
               jsonFields(static_cast<const T*>(nullptr)));
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
Obj& Obj::Put(std::string key, const T& value) {
  Writer w;
  json::Put(w, value);
  if (!w.ok()) ok_ = false;
  members_.emplace_back(std::move(key), w.Take());
  return *this;
}

// Compact encoding (replies). Fails only for NaN or infinite numbers.
template <class T>
Result<std::string> Encode(const T& v) {
  Writer w(false);
  Put(w, v);
  if (!w.ok()) return Err("json: unsupported value: NaN or infinite number");
  if constexpr (std::is_same_v<T, Obj>) {
    if (!v.ok()) return Err("json: unsupported value: NaN or infinite number");
  }
  return w.Take();
}

// Two-space indented encoding (files), no newline at the end. sizeHint
// (for example the size of the last encoding) saves regrowing the buffer.
template <class T>
Result<std::string> EncodePretty(const T& v, size_t sizeHint = 0) {
  Writer w(true);
  w.Reserve(sizeHint);
  Put(w, v);
  if (!w.ok()) return Err("json: unsupported value: NaN or infinite number");
  return w.Take();
}

// ---------------------------------------------------------------- decode ---

struct DecodeCtx {
  std::string firstError;
  void TypeError(const char* key, const boost::json::value& v, const char* expected);
};

const char* KindName(const boost::json::value& v);
bool KeyMatchesFold(std::string_view a, std::string_view b);  // ASCII case-insensitive

template <class T>
void Get(const boost::json::value& v, T& out, DecodeCtx& ctx, const char* key);

template <class C>
bool SetMember(C& rec, std::string_view name, const boost::json::value& v, DecodeCtx& ctx, bool exact) {
  bool done = false;
  std::apply(
      [&](const auto&... f) {
        ((!done && (exact ? name == f.key : KeyMatchesFold(name, f.key))
              ? (Get(v, rec.*(f.ptr), ctx, f.key.data()), done = true)
              : false),
         ...);
      },
      jsonFields(static_cast<const C*>(nullptr)));
  return done;
}

template <class T>
void Get(const boost::json::value& v, T& out, DecodeCtx& ctx, const char* key) {
  if (v.is_null()) {
    if constexpr (IsOptional<T>::value || IsVector<T>::value || IsMap<T>::value) out = T{};
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (v.is_bool())
      out = v.get_bool();
    else
      ctx.TypeError(key, v, "boolean");
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_int64()) {
      int64_t i = v.get_int64();
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        ctx.TypeError(key, v, "integer within range");
      else
        out = static_cast<T>(i);
    } else if (v.is_uint64()) {
      ctx.TypeError(key, v, "integer within range");
    } else {
      ctx.TypeError(key, v, "integer");
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_double())
      out = v.get_double();
    else if (v.is_int64())
      out = static_cast<T>(v.get_int64());
    else if (v.is_uint64())
      out = static_cast<T>(v.get_uint64());
    else
      ctx.TypeError(key, v, "number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string())
      out.assign(v.get_string().data(), v.get_string().size());
    else
      ctx.TypeError(key, v, "string");
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    if (!v.is_string()) {
      ctx.TypeError(key, v, "timestamp");
      return;
    }
    std::string_view s(v.get_string().data(), v.get_string().size());
    if (auto t = ParseTimestamp(s))
      out = *t;
    else if (ctx.firstError.empty())
      ctx.firstError = "invalid timestamp \"" + std::string(s) + "\" for \"" + key + "\"";
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (out) inner = *out;
    DecodeCtx sub;
    Get(v, inner, sub, key);
    if (sub.firstError.empty()) {
      out = std::move(inner);
    } else if (ctx.firstError.empty()) {
      ctx.firstError = std::move(sub.firstError);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) {
      ctx.TypeError(key, v, "array");
      return;
    }
    const auto& arr = v.get_array();
    out.clear();
    out.resize(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) Get(arr[i], out[i], ctx, key);
  } else if constexpr (IsMap<T>::value) {
    if (!v.is_object()) {
      ctx.TypeError(key, v, "object");
      return;
    }
    out.clear();
    for (const auto& m : v.get_object()) Get(m.value(), out[std::string(m.key())], ctx, key);
  } else if constexpr (Record<T>) {
    if (!v.is_object()) {
      ctx.TypeError(key, v, "object");
      return;
    }
    for (const auto& m : v.get_object()) {
      std::string_view name(m.key().data(), m.key().size());
      if (!SetMember(out, name, m.value(), ctx, true)) SetMember(out, name, m.value(), ctx, false);
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// Parses a whole document (trailing non-space text is an error).
Result<boost::json::value> ParseDocument(std::string_view text);
// Parses the first JSON value of text and ignores whatever follows it.
Result<boost::json::value> ParseFirst(std::string_view text);

template <class T>
Status DecodeValue(const boost::json::value& v, T& out) {
  DecodeCtx ctx;
  Get(v, out, ctx, "");
  if (!ctx.firstError.empty()) return Err(std::move(ctx.firstError));
  return {};
}

// A whole document into out. On a syntax error out is untouched; on a type
// error out holds everything that could be decoded.
template <class T>
Status Decode(std::string_view text, T& out) {
  auto v = ParseDocument(text);
  if (!v) return std::unexpected(v.error());
  return DecodeValue(*v, out);
}

// The first JSON value of a request body into out.
template <class T>
Status DecodeFirst(std::string_view text, T& out) {
  auto v = ParseFirst(text);
  if (!v) return std::unexpected(v.error());
  return DecodeValue(*v, out);
}

}  // namespace qb::json
