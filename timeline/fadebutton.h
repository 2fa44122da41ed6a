#pragma once

#include <QPushButton>
#include <QString>

// A push button that also drags its fade key (the fade drag format) onto the timeline or the
// track preview strip: any move with the left button held starts the drag at once. What a click
// does is the owner's.
class FadeButton : public QPushButton
{
public:
    FadeButton(const QString& caption, const QString& key, QWidget* parent = nullptr);

    const QString key;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
