#include "engine/client_config.hpp"

namespace kelvane {

RequestSettings request_settings(const ClientConfig& config) {
    RequestSettings settings;
    settings.open_limit = effective_limit(config.pool->timeout);
    settings.exchange_limit = settings.open_limit;
    if (config.pool->password) settings.password = *config.pool->password;
    settings.backoff_base = config.backoff_base;
    settings.backoff_cap = config.backoff_cap;
    settings.max_retries = config.max_retries;
    return settings;
}

}  // namespace kelvane
