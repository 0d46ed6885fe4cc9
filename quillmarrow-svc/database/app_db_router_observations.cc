// Placeholder until the key observation recorder lands: nothing is stored.
#include "database/app_db.h"

namespace quill {

bool AppDb::RecordRouterKeyObservations(const RouterEndpoint&, RouterEndpointState&, const RouterObservation&,
                                        const std::function<bool()>&) {
  return false;
}

}  // namespace quill
