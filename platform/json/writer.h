// Compact JSON written straight into a string, without building a tree first,
// byte for byte as nlohmann's compact dump writes the same values (text that
// is not UTF-8 with replacement characters, as the dump's `replace` handler).
//
// A record's JSON object is declared once, as its keys and values in order:
//
//   template <class Fields>
//   void json_fields(Fields& field, const Thing& v) { field("id", v.id); field("name", v.name); }
//
// and both forms come from that one list: `write(writer, thing)` as text and
// `object_tree(thing)` as an nlohmann::ordered_json object (for to_json).
// Values: integers, bool, strings, std::optional (null when empty),
// std::vector, std::array, std::pair (an array of two), records with
// json_fields, types with `write_json(Writer&, const T&)`, and anything else
// nlohmann converts (written through a tree of its own).
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/utf8.h"

namespace platform::json {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void number(T value) {
        // The separator and the digits leave in one append.
        char buffer[24];
        buffer[0] = ',';
        const auto end = std::to_chars(buffer + 1, buffer + sizeof buffer, value).ptr;
        const char* begin = comma_ ? buffer : buffer + 1;
        out_.append(begin, static_cast<std::size_t>(end - begin));
        comma_ = true;
    }
    void string(std::string_view text) {
        put_string(text, "\"");
        comma_ = true;
    }
    // A complete JSON value written elsewhere.
    void raw(std::string_view json) { scalar(json); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name) {
        put_string(name, "\":");
        comma_ = false;
    }

private:
    void separate() {
        if (comma_) out_ += ',';
    }
    void scalar(std::string_view text) {
        separate();
        out_ += text;
        comma_ = true;
    }
    void open(char c) {
        const char both[2] = {',', c};
        if (comma_) {
            out_.append(both, 2);
        } else {
            out_ += c;
        }
        comma_ = false;
    }
    void close(char c) {
        out_ += c;
        comma_ = true;
    }

    // Bytes a string cannot hold as they are: controls, '"' and '\\' (escaped),
    // and those above ASCII (checked as UTF-8 first).
    static bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

    // The separator, the string quoted, then `closing` (its closing quote and
    // what follows it). Most strings need no escaping: they leave in three appends.
    void put_string(std::string_view text, std::string_view closing) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t first = 0;
        while (first < text.size() && !special(bytes[first])) ++first;
        if (first == text.size()) {
            out_.append(",\"" + (comma_ ? 0 : 1), comma_ ? 2 : 1);
            out_.append(text);
            out_.append(closing);
            return;
        }
        separate();
        bool ascii = true;
        for (std::size_t i = first; i < text.size(); ++i) ascii &= bytes[i] < 0x80;
        if (!ascii && !platform::utf8::valid(text)) {
            // Rare (the database hands out UTF-8): the library's own replacement.
            out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out_.append(closing.substr(1));
            return;
        }
        out_ += '"';
        std::size_t plain = 0;  // start of the bytes not yet copied
        for (std::size_t i = first; i < text.size(); ++i) {
            const auto c = bytes[i];
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(text.data() + plain, i - plain);
            plain = i + 1;
            out_ += '\\';
            switch (c) {
                case '"': out_ += '"'; break;
                case '\\': out_ += '\\'; break;
                case '\b': out_ += 'b'; break;
                case '\t': out_ += 't'; break;
                case '\n': out_ += 'n'; break;
                case '\f': out_ += 'f'; break;
                case '\r': out_ += 'r'; break;
                default: {
                    constexpr char hex[] = "0123456789abcdef";
                    out_ += "u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 0xF];
                }
            }
        }
        out_.append(text.data() + plain, text.size() - plain);
        out_.append(closing);
    }

    std::string& out_;
    bool comma_ = false;
};

namespace detail {
template <class T>
struct IsSequence : std::false_type {};
template <class T, class A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T>
void write(Writer& w, const T& value);

// The sink json_fields writes text into.
class TextFields {
public:
    explicit TextFields(Writer& w) : w_(w) {}
    template <class T>
    void operator()(std::string_view key, const T& value) {
        w_.key(key);
        write(w_, value);
    }

private:
    Writer& w_;
};

// The sink json_fields builds a tree with.
class TreeFields {
public:
    explicit TreeFields(nlohmann::ordered_json& object) : object_(object) {}
    template <class T>
    void operator()(std::string_view key, const T& value) {
        object_[std::string(key)] = tree(value);
    }

    template <class T>
    static nlohmann::ordered_json tree(const T& value) {
        if constexpr (nlohmann::detail::is_basic_json<T>::value) {
            return value;
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(value));
        } else if constexpr (requires { value.has_value(); *value; }) {
            if (!value) return nullptr;
            return tree(*value);
        } else if constexpr (detail::IsSequence<T>::value) {
            auto array = nlohmann::ordered_json::array();
            for (const auto& item : value) array.push_back(tree(item));
            return array;
        } else {
            return value;
        }
    }

private:
    nlohmann::ordered_json& object_;
};

template <class T>
concept HasJsonFields = requires(TextFields& text, TreeFields& tree, const T& v) {
    json_fields(text, v);
    json_fields(tree, v);
};

template <class T>
concept HasWriteJson = requires(Writer& w, const T& v) { write_json(w, v); };

// The object of a record with json_fields, as a tree.
template <HasJsonFields T>
nlohmann::ordered_json object_tree(const T& value) {
    auto j = nlohmann::ordered_json::object();
    TreeFields fields(j);
    json_fields(fields, value);
    return j;
}


template <class T>
void write(Writer& w, const T& value) {
    if constexpr (nlohmann::detail::is_basic_json<T>::value) {
        w.raw(value.dump(-1, ' ', false, T::error_handler_t::replace));
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.number(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        w.null();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(value);
    } else if constexpr (HasWriteJson<T>) {
        write_json(w, value);
    } else if constexpr (HasJsonFields<T>) {
        w.begin_object();
        TextFields fields(w);
        json_fields(fields, value);
        w.end_object();
    } else if constexpr (requires { value.has_value(); *value; }) {
        if (!value) return w.null();
        write(w, *value);
    } else if constexpr (detail::IsSequence<T>::value) {
        w.begin_array();
        for (const auto& item : value) write(w, item);
        w.end_array();
    } else if constexpr (detail::IsPair<T>::value) {
        w.begin_array();
        write(w, value.first);
        write(w, value.second);
        w.end_array();
    } else {
        const nlohmann::ordered_json tree = value;
        w.raw(tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

// The compact JSON text of a value.
template <class T>
std::string text(const T& value) {
    // Answers of one kind are much alike in size: room for the last one's
    // size (and a little more) spares the copies of a string that grows.
    static thread_local std::size_t last_size = 0;
    std::string out;
    out.reserve(last_size + last_size / 8);
    Writer w(out);
    write(w, value);
    last_size = out.size();
    return out;
}

}  // namespace platform::json
