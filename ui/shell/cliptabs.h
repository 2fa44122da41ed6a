#pragma once

#include <QTabWidget>

// The clip settings tabs below the cue list. Collapsed, only the tab bar shows and the tabs ask
// for no more height than the bar; every page scrolls vertically inside its own scroll area.
class ClipTabs : public QTabWidget
{
public:
    explicit ClipTabs(QWidget* parent = nullptr);

    // Wraps a page that is not a scroll area already into one without a horizontal scroll bar.
    int addTab(QWidget* page, const QString& title);
    // The tab bar's preferred height, at least 42 pixels.
    int barHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool collapsed = false;
};
