#pragma once

// The reader's other half: builds the DOM from the values json_reader.cpp hands it, without
// recursion. It refuses a member given twice in one object and packs byte arrays as it goes (see
// json_value.hpp). Nodes are only ever moved, never copied: nlohmann's copy recurses and would
// make reading quadratic.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json_value.hpp"

namespace zelvo::json::detail {

class DomBuilder {
 public:
  // Open arrays and objects.
  std::size_t depth() const { return frames_.size(); }
  // Whether the innermost open container is an object. Only with depth() > 0.
  bool in_object() const { return frames_.back().object; }
  // Whether the innermost open container is an array holding only integers 0..255 so far; its
  // next such element goes to add_byte().
  bool packing() const { return !frames_.empty() && frames_.back().packing; }
  void add_byte(std::uint8_t b) { bytes_.push_back(b); }

  void open(bool object);
  void close();
  // Starts a member of the innermost open object; its value comes next. A name the object
  // already has is refused, and `error` says where.
  bool add_member(std::string&& name, std::string& error);
  void add(Json&& value);

  Json take() { return std::move(root_); }
  // After a failure: what was read so far may hold secrets.
  void wipe() noexcept;

 private:
  // Below this many members a linear search for duplicates is cheaper than hashing.
  static constexpr std::size_t kLinearLimit = 32;

  struct Frame {
    Json* node;
    bool object;
    // An array that so far holds only integers 0..255, collected in bytes_. Only the innermost
    // open array can be packing: anything else put into an array unpacks it first.
    bool packing;
    // An object's members until it closes. nlohmann's object is a vector of pairs with a const
    // key, which copies (deeply) when it grows; this one moves.
    std::vector<std::pair<std::string, Json>> members;
    std::unique_ptr<std::unordered_set<std::string>> names;  // once the object is large
  };

  // Places a value where the reader is and returns it (the new container, for a container).
  Json* put(Json&& value);
  // Where the reader is, for messages: `member "a"[3] `.
  std::string path() const;

  Json root_;
  std::vector<Frame> frames_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zelvo::json::detail
