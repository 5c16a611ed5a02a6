#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QImage>

#include <brindlex/controller/mirror_info.hpp>
#include <brindlex/controller/observed.hpp>
#include <veskcore/layout.hpp>
#include <veskcore/records.hpp>
#include <veskcore/vesk_agent.hpp>

namespace brindlex {

class PictureBudget;

// The key of a tile's pictures: its id in upper case, "-", its width, "x" and its height. A
// resized tile gets a new key, so a picture of the old size never stands for the new one.
std::string tileKey(const veskcore::Tile& tile);

// What phones send for the layout editor, and what the editor sends back: per phone (spki), its
// tile pages, its mirror's last frame geometry, the tile pictures cut from mirror frames and those
// the phone rendered itself. Part of AgentController, on the main thread; what the extras service
// hands over arrives there. It holds the agent only while one runs.
class PhoneLayouts {
  public:
    // Tile key → picture.
    using Pictures = std::map<std::string, QImage>;

    PhoneLayouts();
    ~PhoneLayouts();
    PhoneLayouts(const PhoneLayouts&) = delete;
    PhoneLayouts& operator=(const PhoneLayouts&) = delete;

    // The running agent, which edits and mirror requests go to; none until attached, and once
    // detached.
    void attach(std::shared_ptr<veskcore::VeskAgentProtocol> agent);
    void detach();

    // Observed fields.
    const Observed<std::map<std::string, std::vector<veskcore::LayoutPage>>>& layouts() const {
        return layouts_;
    }
    const Observed<std::map<std::string, MirrorInfo>>& mirrorInfo() const { return mirrorInfo_; }
    const Observed<std::map<std::string, Pictures>>& tileShots() const { return tileShots_; }
    const Observed<std::map<std::string, Pictures>>& renderedShots() const {
        return renderedShots_;
    }

    // From the extras service. A layout that does not decode is dropped.
    void receiveLayout(const std::string& spki, const std::string& layoutJson);
    // Records the frame's geometry, then cuts one picture per tile of the frame's page when the
    // phone's pages hold that page. A phone's pictures, cut and rendered together, are kept
    // within a budget that lets the least recently stored go first. Pictures of a phone whose
    // mirror was stopped, and not asked for since, were on their way before the stop: dropped.
    void receiveMirror(const std::string& spki, const veskcore::MirrorFrameRecord& frame,
                       const QImage& picture);
    void receiveTileShot(const std::string& spki, const std::string& key, const QImage& picture);

    // The layout editor's side: stores the edited pages as the phone's, then sends them to it.
    void sendLayout(const std::vector<veskcore::LayoutPage>& pages, const std::string& spki);
    // Starts or moves (`active`) or stops the phone's mirror. Stopping forgets its geometry and
    // its pictures, which only the editor shows; they come again with the next mirror.
    void setMirror(const std::string& spki, bool active, std::int64_t page);

  private:
    Observed<std::map<std::string, std::vector<veskcore::LayoutPage>>> layouts_;
    Observed<std::map<std::string, MirrorInfo>> mirrorInfo_;
    Observed<std::map<std::string, Pictures>> tileShots_;
    Observed<std::map<std::string, Pictures>> renderedShots_;

    std::shared_ptr<veskcore::VeskAgentProtocol> agent_;
    std::unique_ptr<PictureBudget> pictureBudget_;
    // Phones whose mirror was stopped and not asked for since.
    std::set<std::string> mirrorsStopped_;
};

}  // namespace brindlex
