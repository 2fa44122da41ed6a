#pragma once

#include <QDir>
#include <QImage>
#include <QString>

class QWidget;

// Takes the manual's pictures: each one a PNG file of a whole widget, at the widget's own size,
// named after the picture, in one folder. Waits run local event loops on the GUI thread, so the
// toolkit keeps painting and laying out between steps and modal dialogs stay live.
class ManualShots
{
public:
    ManualShots(const QString& folder, const QImage& poster);

    // Lets the widget settle for a moment, then saves its picture as "<name>.png". A picture
    // that cannot be saved is left out; the capture's final check decides.
    void save(QWidget& widget, const QString& name) const;
    // Shows the poster in every video canvas inside the widget, in place of decoded video.
    void showPoster(QWidget& widget) const;

    static void wait(int ms);

private:
    QDir folder;
    QImage poster;
};
