#pragma once
// A map from text to text kept in one block of characters. An entry costs its
// key and value, a byte or two for each length and four bytes of index, where
// a node map spends about a hundred bytes: an object of many tiny members sent
// by a client stays within a small multiple of its own size.
//
// Entries are added in any order with `assign`; `seal` then orders them by key
// and keeps the last value of a repeated key. Only a sealed map is read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class TextMap {
public:
    using value_type = std::pair<std::string_view, std::string_view>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TextMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator() = default;
        value_type operator*() const { return map_->entry_at(*at_); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        friend class TextMap;
        const_iterator(const TextMap* map, std::vector<std::uint32_t>::const_iterator at) : map_(map), at_(at) {}

        const TextMap* map_ = nullptr;
        std::vector<std::uint32_t>::const_iterator at_;
    };

    void assign(std::string_view key, std::string_view value) {
        // Positions are 32-bit: far beyond any body the server takes.
        if (text_.size() > std::numeric_limits<std::uint32_t>::max() - key.size() - value.size() - 20) {
            throw std::length_error("TextMap: more text than 32-bit positions reach");
        }
        index_.push_back(static_cast<std::uint32_t>(text_.size()));
        put(key);
        put(value);
    }

    // Orders the entries by key (as std::map<std::string, ...> would) and
    // keeps the last one assigned of each key.
    void seal() {
        // Ties go by position, so within a run of one key the last assigned comes last.
        std::sort(index_.begin(), index_.end(), [this](std::uint32_t a, std::uint32_t b) {
            std::string_view key_a = entry_at(a).first;
            std::string_view key_b = entry_at(b).first;
            return key_a != key_b ? key_a < key_b : a < b;
        });
        auto kept = index_.begin();
        for (auto it = index_.begin(); it != index_.end(); ++it) {
            auto next = std::next(it);
            if (next != index_.end() && entry_at(*next).first == entry_at(*it).first) continue;
            *kept++ = *it;
        }
        index_.erase(kept, index_.end());
    }

    const_iterator begin() const { return {this, index_.begin()}; }
    const_iterator end() const { return {this, index_.end()}; }
    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }

private:
    // Each part is its length, seven bits a byte with the high bit meaning
    // "more", then its characters.
    void put(std::string_view part) {
        std::size_t length = part.size();
        while (length >= 0x80) {
            text_.push_back(static_cast<char>((length & 0x7f) | 0x80));
            length >>= 7;
        }
        text_.push_back(static_cast<char>(length));
        text_.append(part);
    }

    std::string_view part_at(std::size_t& at) const {
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            auto byte = static_cast<unsigned char>(text_[at++]);
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
        }
        std::string_view part(text_.data() + at, length);
        at += length;
        return part;
    }

    value_type entry_at(std::size_t at) const {
        std::string_view key = part_at(at);
        std::string_view value = part_at(at);
        return {key, value};
    }

    std::string text_;
    std::vector<std::uint32_t> index_;
};

}  // namespace platform
