// Event-driven decoding of large documents straight into records, without
// building a DOM first: the parser's events walk the same field tables that
// json.hpp uses, with the same lenient rules (exact key, else ASCII case-
// insensitive; unknown members skipped; a later duplicate wins; null empties
// optionals and lists and leaves scalars alone; a wrong type is skipped and
// reported as the first error while decoding goes on).
//
// Include this header only where it is needed: it pulls in the parser's
// implementation.
#pragma once
#include <boost/json/basic_parser_impl.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace qb::json::stream {

struct Ops;
struct Slot {
  void* p = nullptr;
  const Ops* ops = nullptr;  // nullptr: skip this value
  const char* key = "";
};

// How to put one event into a value of some type. Functions that do not apply
// to a type are null; an event whose function is null is a type error.
struct Ops {
  const char* expected;
  bool (*onString)(void* p, std::string_view s, DecodeCtx& ctx, const char* key) = nullptr;
  bool (*onInt)(void* p, int64_t i, DecodeCtx& ctx, const char* key) = nullptr;
  bool (*onUint)(void* p, uint64_t u, DecodeCtx& ctx, const char* key) = nullptr;
  bool (*onDouble)(void* p, double d, DecodeCtx& ctx, const char* key) = nullptr;
  bool (*onBool)(void* p, bool b) = nullptr;
  void (*onNull)(void* p) = nullptr;  // null for types that ignore null
  // Optionals: the inner type's ops, and making the value present.
  const Ops* inner = nullptr;
  bool (*has)(const void* p) = nullptr;
  Slot (*materialize)(void* p, const char* key) = nullptr;
  // Records: the slot of a member (ops nullptr when unknown).
  Slot (*member)(void* p, std::string_view key) = nullptr;
  // Lists: cleared at '[', then one new element per value.
  void (*clear)(void* p) = nullptr;
  Slot (*append)(void* p, const char* key) = nullptr;
  // Maps: cleared at '{', then the slot of an entry.
  Slot (*entry)(void* p, std::string_view key, const char* parentKey) = nullptr;
};

template <class T>
const Ops* OpsFor();

inline void typeError(DecodeCtx& ctx, const char* key, const char* kind, const char* expected) {
  if (!ctx.firstError.empty()) return;
  ctx.firstError = std::string("cannot decode ") + kind +
                   (key && *key ? std::string(" into \"") + key + "\"" : std::string()) + ": " + expected +
                   " expected";
}

template <class C>
Slot memberSlot(void* p, std::string_view name) {
  C& rec = *static_cast<C*>(p);
  Slot out;
  bool done = false;
  auto fields = jsonFields(static_cast<const C*>(nullptr));
  std::apply(
      [&](const auto&... f) {
        ((!done && name == f.key
              ? (out = Slot{&(rec.*(f.ptr)), OpsFor<std::remove_cvref_t<decltype(rec.*(f.ptr))>>(),
                            f.key.data()},
                 done = true)
              : false),
         ...);
        ((!done && KeyMatchesFold(name, f.key)
              ? (out = Slot{&(rec.*(f.ptr)), OpsFor<std::remove_cvref_t<decltype(rec.*(f.ptr))>>(),
                            f.key.data()},
                 done = true)
              : false),
         ...);
      },
      fields);
  return out;
}

template <class T>
Ops makeOps() {
  Ops o{};
  if constexpr (std::is_same_v<T, bool>) {
    o.expected = "boolean";
    o.onBool = [](void* p, bool b) {
      *static_cast<bool*>(p) = b;
      return true;
    };
  } else if constexpr (std::is_integral_v<T>) {
    o.expected = "integer";
    o.onInt = [](void* p, int64_t i, DecodeCtx& ctx, const char* key) {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        typeError(ctx, key, "integer", "integer within range");
        return false;
      }
      *static_cast<T*>(p) = static_cast<T>(i);
      return true;
    };
    o.onUint = [](void*, uint64_t, DecodeCtx& ctx, const char* key) {
      typeError(ctx, key, "integer", "integer within range");
      return false;
    };
  } else if constexpr (std::is_floating_point_v<T>) {
    o.expected = "number";
    o.onInt = [](void* p, int64_t i, DecodeCtx&, const char*) {
      *static_cast<T*>(p) = static_cast<T>(i);
      return true;
    };
    o.onUint = [](void* p, uint64_t u, DecodeCtx&, const char*) {
      *static_cast<T*>(p) = static_cast<T>(u);
      return true;
    };
    o.onDouble = [](void* p, double d, DecodeCtx&, const char*) {
      *static_cast<T*>(p) = static_cast<T>(d);
      return true;
    };
  } else if constexpr (std::is_same_v<T, std::string>) {
    o.expected = "string";
    o.onString = [](void* p, std::string_view s, DecodeCtx&, const char*) {
      static_cast<std::string*>(p)->assign(s);
      return true;
    };
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    o.expected = "timestamp";
    o.onString = [](void* p, std::string_view s, DecodeCtx& ctx, const char* key) {
      if (auto t = ParseTimestamp(s)) {
        *static_cast<Timestamp*>(p) = *t;
        return true;
      }
      if (ctx.firstError.empty())
        ctx.firstError = "invalid timestamp \"" + std::string(s) + "\" for \"" + key + "\"";
      return false;
    };
  } else if constexpr (IsOptional<T>::value) {
    o.inner = OpsFor<typename T::value_type>();
    o.expected = o.inner->expected;
    o.onNull = [](void* p) { static_cast<T*>(p)->reset(); };
    o.has = [](const void* p) { return static_cast<const T*>(p)->has_value(); };
    o.materialize = [](void* p, const char* key) {
      T& opt = *static_cast<T*>(p);
      if (!opt) opt.emplace();
      return Slot{&*opt, OpsFor<typename T::value_type>(), key};
    };
  } else if constexpr (IsVector<T>::value) {
    o.expected = "array";
    o.onNull = [](void* p) { static_cast<T*>(p)->clear(); };
    o.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    o.append = [](void* p, const char* key) {
      T& v = *static_cast<T*>(p);
      v.emplace_back();
      return Slot{&v.back(), OpsFor<typename T::value_type>(), key};
    };
  } else if constexpr (IsMap<T>::value) {
    o.expected = "object";
    o.onNull = [](void* p) { static_cast<T*>(p)->clear(); };
    o.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    o.entry = [](void* p, std::string_view k, const char* parentKey) {
      T& m = *static_cast<T*>(p);
      return Slot{&m[std::string(k)], OpsFor<typename T::mapped_type>(), parentKey};
    };
  } else if constexpr (Record<T>) {
    o.expected = "object";
    o.member = &memberSlot<T>;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
  return o;
}

template <class T>
const Ops* OpsFor() {
  static const Ops ops = makeOps<T>();
  return &ops;
}

// The parser's handler: a stack of open containers and the slot the next
// value goes to.
class Handler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit Handler(Slot root) : next_(root) {}

  DecodeCtx ctx;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    Slot s = take();
    const Ops* eff = effective(s);
    if (eff && eff->member) return push(Frame{present(s), Kind::Record});
    if (eff && eff->entry) {
      s = present(s);
      s.ops->clear(s.p);
      return push(Frame{s, Kind::Map});
    }
    if (eff) typeError(ctx, s.key, "object", eff->expected);
    return push(Frame{Slot{}, Kind::Skip});
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return pop(); }

  bool on_array_begin(boost::system::error_code&) {
    Slot s = take();
    const Ops* eff = effective(s);
    if (eff && eff->append) {
      s = present(s);
      s.ops->clear(s.p);
      return push(Frame{s, Kind::Array});
    }
    if (eff) typeError(ctx, s.key, "array", eff->expected);
    return push(Frame{Slot{}, Kind::Skip});
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return pop(); }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    std::string_view k(s.data(), s.size());
    if (!buf_.empty()) {
      buf_.append(k);
      k = buf_;
    }
    Frame& f = stack_.back();
    if (f.kind == Kind::Record)
      next_ = f.slot.ops->member(f.slot.p, k);
    else if (f.kind == Kind::Map)
      next_ = f.slot.ops->entry(f.slot.p, k, f.slot.key);
    else
      next_ = Slot{};
    buf_.clear();
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    std::string_view v(s.data(), s.size());
    if (!buf_.empty()) {
      buf_.append(v);
      v = buf_;
    }
    scalar(&Ops::onString, "string", [&](const Ops* o, Slot t) { return o->onString(t.p, v, ctx, t.key); });
    buf_.clear();
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(int64_t i, boost::json::string_view, boost::system::error_code&) {
    scalar(&Ops::onInt, "integer", [&](const Ops* o, Slot t) { return o->onInt(t.p, i, ctx, t.key); });
    return true;
  }
  bool on_uint64(uint64_t u, boost::json::string_view, boost::system::error_code&) {
    scalar(&Ops::onUint, "integer", [&](const Ops* o, Slot t) { return o->onUint(t.p, u, ctx, t.key); });
    return true;
  }
  bool on_double(double d, boost::json::string_view, boost::system::error_code&) {
    scalar(&Ops::onDouble, "number", [&](const Ops* o, Slot t) { return o->onDouble(t.p, d, ctx, t.key); });
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    scalar(&Ops::onBool, "boolean", [&](const Ops* o, Slot t) { return o->onBool(t.p, b); });
    return true;
  }
  bool on_null(boost::system::error_code&) {
    Slot t = take();
    if (t.ops && t.ops->onNull) t.ops->onNull(t.p);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  enum class Kind { Record, Map, Array, Skip };
  struct Frame {
    Slot slot;
    Kind kind;
  };

  // The slot of the value that starts now: the pending member or map entry,
  // a new element of the open list, or nothing inside a skipped subtree.
  Slot take() {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.kind == Kind::Array) {
        Slot el = f.slot.ops->append(f.slot.p, f.slot.key);
        return el;
      }
      if (f.kind == Kind::Skip) return Slot{};
    }
    Slot s = next_;
    next_ = Slot{};
    return s;
  }
  bool push(Frame f) {
    stack_.push_back(f);
    return true;
  }
  bool pop() {
    stack_.pop_back();
    return true;
  }

  // The ops that decide what a slot accepts: an optional's inner type.
  static const Ops* effective(const Slot& s) {
    if (!s.ops) return nullptr;
    return s.ops->inner ? s.ops->inner : s.ops;
  }
  // The slot itself, made present when it is an optional.
  static Slot present(Slot s) { return s.ops->inner ? s.ops->materialize(s.p, s.key) : s; }

  template <class Fn, class Apply>
  void scalar(Fn Ops::*fn, const char* kind, Apply apply) {
    Slot t = take();
    const Ops* eff = effective(t);
    if (!eff) return;
    if (!(eff->*fn)) {
      typeError(ctx, t.key, kind, eff->expected);
      return;
    }
    // A value that fails to decode leaves an absent optional absent.
    bool wasAbsent = t.ops->inner && !t.ops->has(t.p);
    if (!apply(eff, present(t)) && wasAbsent) t.ops->onNull(t.p);
  }

  std::vector<Frame> stack_;
  Slot next_;
  std::string buf_;
};

// Decodes a document fed in pieces. Feed() each piece, then Finish().
template <class T>
class Decoder {
 public:
  explicit Decoder(T& out) : parser_(opts(), Slot{&out, OpsFor<T>(), ""}) {}

  // False once the text is known to be malformed.
  bool Feed(std::string_view piece) {
    if (ec_) return false;
    if (!any_ && piece.find_first_not_of(" \t\r\n") != std::string_view::npos) any_ = true;
    size_t n = parser_.write_some(true, piece.data(), piece.size(), ec_);
    offset_ += n;
    return !ec_;
  }

  Status Finish() {
    if (!any_) return Err("unexpected end of JSON input");
    if (!ec_) parser_.write_some(false, nullptr, 0, ec_);
    if (ec_) {
      if (ec_ == boost::json::error::incomplete) return Err("unexpected end of JSON input");
      return Err("invalid JSON at byte " + std::to_string(offset_) + ": " + ec_.message());
    }
    if (!parser_.handler().ctx.firstError.empty()) return Err(parser_.handler().ctx.firstError);
    return {};
  }

 private:
  static boost::json::parse_options opts() {
    boost::json::parse_options o;
    o.max_depth = 10000;
    return o;
  }
  boost::json::basic_parser<Handler> parser_;
  boost::system::error_code ec_;
  size_t offset_ = 0;
  bool any_ = false;
};

}  // namespace qb::json::stream
