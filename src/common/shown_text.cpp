#include "common/shown_text.h"

#include "common/plain_text.h"
#include "common/redact.h"

#include <memory>
#include <mutex>

namespace tovrin {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<const Secrets> secrets = std::make_shared<const Secrets>();
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<const Secrets> current_secrets() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.secrets;
}

}  // namespace

void register_secrets(std::vector<std::string> secrets) {
    auto made = std::make_shared<const Secrets>(std::move(secrets));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.secrets = std::move(made);
}

std::string shown_text(std::string_view text) {
    // Controls go first: redaction then sees the text exactly as it will be shown.
    return current_secrets()->redact(plain_text(text));
}

std::string without_secrets(std::string_view text) {
    return current_secrets()->redact(text);
}

}  // namespace tovrin
