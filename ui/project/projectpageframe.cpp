/*
 * Turns a bare scroll area into a page with a heading block and hands back the layout below it.
 */
#include "ui/project/projectpageframe.h"

#include "ui/shell/styledlabel.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

QVBoxLayout* setUpProjectPage(QScrollArea& page, const QString& heading, const QString& description)
{
    page.setWidgetResizable(true);
    page.setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(styledLabel(heading, "Heading"));
    QLabel* about = styledLabel(description, "Muted");
    about->setWordWrap(true);
    layout->addWidget(about);
    // The page takes ownership of `content`, which owns the layout, so callers must not delete the
    // returned pointer.
    page.setWidget(content);
    return layout;
}
