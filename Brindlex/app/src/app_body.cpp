/*
 * Wraps BrindlexApp in an AppBody behind a factory with C linkage, whose unmangled name dlsym can
 * find; the caller owns the result.
 */
#include "app_body.hpp"

#include <type_traits>

#include "brindlex_app.hpp"

namespace {

class Body final : public brindlex::AppBody {
  public:
    explicit Body(QSystemTrayIcon* shownIcon) : app_(shownIcon) {}

    void showPanel(const std::string& activationToken) override { app_.showPanel(activationToken); }

  private:
    brindlex::BrindlexApp app_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) brindlex::AppBody* brindlex_make_app_body(
    QSystemTrayIcon* shownIcon) {
    return new Body(shownIcon);
}

// The loader casts a bare void* to MakeAppBody, so only this check catches a changed signature.
static_assert(std::is_same_v<decltype(&brindlex_make_app_body), brindlex::MakeAppBody>);
