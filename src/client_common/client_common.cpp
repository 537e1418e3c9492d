/*
 * Tests whether one renewal's access lists a scope, by exact string match.
 */
#include "client_common/client_common.hpp"

#include <algorithm>

namespace zelvo::client_common {

bool EphemeralAccess::has_scope(std::string_view scope) const {
  return std::ranges::find(scopes, scope) != scopes.end();
}

}  // namespace zelvo::client_common
