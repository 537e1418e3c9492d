/*
 * Builds the DOM in place while the reader reports values: open() places a new container through
 * put() and pushes a frame for it, an object's members collect in the frame until close() moves
 * them into the node, and array elements go straight into the node. A new array starts packing, so
 * integers 0..255 gather in the shared bytes_ buffer; close() turns them into one binary node, or
 * put() spills them out as integer nodes when anything else arrives.
 */
#include "base/json_builder.hpp"

namespace zelvo::json::detail {

void DomBuilder::open(bool object) {
  Json* node = put(object ? Json::object() : Json::array());
  // Arrays start packing and objects do not; the name set is only made once an object grows large.
  frames_.push_back(Frame{node, object, !object, {}, nullptr});
}

void DomBuilder::close() {
  Frame& frame = frames_.back();
  if (frame.object) {
    auto& members = frame.node->get_ref<Json::object_t&>();
    members.reserve(frame.members.size());
    // Appended directly: ordered_map's own emplace searches linearly, and names are unique.
    for (auto& [name, member] : frame.members)
      members.emplace_back(std::move(name), std::move(member));
  } else if (frame.packing && !bytes_.empty()) {
    *frame.node = Json::binary(std::move(bytes_));
    bytes_ = {};
  }
  frames_.pop_back();
}

bool DomBuilder::add_member(std::string&& name, std::string& error) {
  Frame& frame = frames_.back();
  auto& members = frame.members;
  // From the 32nd member on, duplicates are found by hashing, with the set first filled with every
  // name seen so far.
  if (frame.names == nullptr && members.size() >= kLinearLimit) {
    frame.names = std::make_unique<std::unordered_set<std::string>>();
    frame.names->reserve(members.size() * 2);
    for (const auto& member : members)
      frame.names->insert(member.first);
  }
  bool duplicate = false;
  if (frame.names != nullptr) {
    duplicate = !frame.names->insert(name).second;
  } else {
    for (const auto& member : members) {
      if (member.first == name) {
        duplicate = true;
        break;
      }
    }
  }
  if (duplicate) {
    error = path() + "duplicate member " + quoted_name(name);
    return false;
  }
  // The null slot is filled by the put() for the value that follows.
  members.emplace_back(std::move(name), nullptr);
  return true;
}

void DomBuilder::add(Json&& value) {
  put(std::move(value));
}

Json* DomBuilder::put(Json&& value) {
  if (frames_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Frame& frame = frames_.back();
  if (frame.object) {
    // Relies on add_member() having just added the slot for this value.
    Json& slot = frame.members.back().second;
    slot = std::move(value);
    return &slot;
  }
  auto& elements = frame.node->get_ref<Json::array_t&>();
  // Example: in [1,2,"x"], 1 and 2 wait in bytes_; putting "x" first turns them into two integer
  // nodes, and the array stays unpacked.
  if (frame.packing) {
    frame.packing = false;
    elements.reserve(bytes_.size() + 1);
    for (std::uint8_t b : bytes_)
      elements.emplace_back(static_cast<std::uint64_t>(b));
    bytes_ = {};
  }
  elements.push_back(std::move(value));
  return &elements.back();
}

std::string DomBuilder::path() const {
  std::string out;
  // The innermost frame is skipped. Each enclosing frame names the member or index being filled,
  // and the index is size()-1 because the child is already placed.
  for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
    const Frame& frame = frames_[i];
    if (frame.object) {
      if (!out.empty()) out += ' ';
      out += "member " + quoted_name(frame.members.back().first);
    } else {
      out += '[';
      append_number(out, frame.node->get_ref<const Json::array_t&>().size() - 1);
      out += ']';
    }
  }
  if (!out.empty()) out += ": ";
  return out;
}

void DomBuilder::wipe() noexcept {
  wipe_strings(root_);
  for (Frame& frame : frames_) {
    for (auto& member : frame.members)
      wipe_strings(member.second);
  }
}

}  // namespace zelvo::json::detail
