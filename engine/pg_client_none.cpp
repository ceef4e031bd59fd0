// A build without libpq (Windows): no connection can be made, and the reason says why.
#include "engine/pg_client.h"

namespace varnel::engine::pg {

bool Client::Available() {
  return false;
}

std::unique_ptr<Client> Client::Connect(const std::string&, std::string& error) {
  error = kNoClient;
  return nullptr;
}

}  // namespace varnel::engine::pg
