#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

namespace brindlex {

class PageSegment;

// A segmented control with one segment per page title. At most one segment is selected, and
// possibly none (when the page shown is not in the list). Segments share the picker's width,
// which is their text's at most 420 points; titles that do not fit are cut with "…".
class PagePicker final : public QWidget {
    Q_OBJECT

  public:
    explicit PagePicker(QWidget* parent = nullptr);

    // Makes the segments anew only when the titles differ from the ones shown.
    void setPages(const std::vector<QString>& titles, std::optional<int> selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The user picked the segment of this index.
    void picked(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeSegments();

    std::vector<QString> titles_;
    std::vector<PageSegment*> segments_;
    std::optional<int> selected_;
    int segmentWidth_ = 0;  // what the widest title needs
};

}  // namespace brindlex
