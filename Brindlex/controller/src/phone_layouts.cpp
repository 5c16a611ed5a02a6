// What phones send for the layout editor: their tile pages, mirror frames and tile pictures.
#include <brindlex/controller/agent_controller.hpp>

namespace brindlex {

void AgentController::receiveLayout(const std::string& spki, const std::string& layoutJson) {
    auto pages = veskcore::decodeLayout(layoutJson);
    if (!pages) {
        return;  // not the phone's page list: dropped
    }
    phoneLayouts_.modify([&](auto& layouts) { layouts[spki] = std::move(*pages); });
}

void AgentController::receiveMirror(const std::string&, const veskcore::MirrorFrameRecord&,
                                    const QImage&) {
    // Mirror frames become tile pictures with the layout editor, which asks for them; until it
    // exists no phone is asked to mirror, so none arrive.
}

void AgentController::receiveTileShot(const std::string& spki, const std::string& key,
                                      const QImage& picture) {
    renderedShots_.modify([&](auto& shots) { shots[spki][key] = picture; });
}

}  // namespace brindlex
