#include "timeline/fadebutton.h"

#include "timeline/fadedrag.h"

#include <QDrag>
#include <QMouseEvent>

FadeButton::FadeButton(const QString& caption, const QString& key, QWidget* parent)
    : QPushButton(caption, parent)
    , key(key)
{
}

void FadeButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(FadeDrag::data(key));
    drag->exec(Qt::CopyAction);
    // The drag took the release: the button would otherwise stay pressed.
    setDown(false);
}
