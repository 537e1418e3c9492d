// The start answer and its check are private to the browser authorization: its source is
// compiled here, in place of the library's object.
#include "quorvane_client/connection/browser_authorization.cpp"

#include "private_answers.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {

void read_start_answer(std::string_view body) {
  static const auto client =
      quorvane_client::QuorvaneClient::create(quorvane_client::ServiceSettings::built_in());
  expect(client.has_value(), "the built-in service settings make a client");
  static const std::string state(43, 'S');
  read_answer<quorvane_client::StartResponse>(body, [](const auto& answer) {
    return quorvane_client::validate_start(*client, answer, state).has_value();
  });
}

}  // namespace zelvo::fuzz
