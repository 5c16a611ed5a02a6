#pragma once

#include <optional>
#include <string>

#include <QObject>

class QSystemTrayIcon;

namespace brindlex {

class AppBody;

// The requests for the panel that reach the program before the rest of the app is loaded: a
// click on the icon (the tray offers it to click as soon as it shows) or a later start of the
// app, with the activation token that start was handed. One is kept (the last start's, whose
// token lets the panel come forward, over a click's) and handed to the body once it is loaded;
// from then on the body's own tray item answers the clicks, and later starts go straight to it.
class PanelRequests final : public QObject {
  public:
    // Listens to the clicks on `icon` (none where there is no tray).
    explicit PanelRequests(QSystemTrayIcon* icon);

    // A later start of the app asked for the panel, with its activation token ("" for none).
    void ask(const std::string& activationToken);

    // The body is loaded: it shows the panel if it was asked for, and takes the later starts'
    // requests. `body` outlives this object's use of it: the program ends the event loop, which
    // alone calls it, before it lets go of the body.
    void handOver(AppBody& body);

  private:
    AppBody* body_ = nullptr;
    // The token of the request kept, "" for a click or a start without one.
    std::optional<std::string> asked_;
    QMetaObject::Connection clicks_;
};

}  // namespace brindlex
