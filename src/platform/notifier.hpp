#pragma once

#include <memory>
#include <string_view>

namespace zelvo::platform {

// System notifications. A failure to show is ignored by every caller, so none is reported.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(std::string_view title, std::string_view body) = 0;
};

// freedesktop notifications through libnotify; markup in the texts is escaped. Each names the
// application by its id, which is also its .desktop file's and its icon's name, so that the
// notification server finds the program's icon and settings.
std::unique_ptr<Notifier> make_system_notifier(std::string_view application_name,
                                               std::string_view application_id);

}  // namespace zelvo::platform
