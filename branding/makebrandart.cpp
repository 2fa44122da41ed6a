// Build step: paints the program's artwork into the files the build compiles in or places
// beside the program. Usage: makebrandart <splash-stage.png> <lumorin.ico>
#include "branding/stageart.h"

#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: makebrandart <splash-stage.png> <lumorin.ico>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // At the splash's own size and without alpha (the stage is opaque): the start decodes this
    // picture before its splash can show, and a 1920 x 1080 picture with alpha, scaled down
    // there, cost it about a quarter of a second on a loaded machine.
    const QImage stage = paintSplashStage(QSize(960, 540)).convertToFormat(QImage::Format_RGB32);
    if (!stage.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "makebrandart: cannot write %s\n", argv[1]);
        return 1;
    }
    QImageWriter icon(QString::fromLocal8Bit(argv[2]), "ico");
    if (!icon.write(paintWindowIcon(256))) {
        std::fprintf(stderr, "makebrandart: cannot write %s: %s\n", argv[2], qPrintable(icon.errorString()));
        return 1;
    }
    return 0;
}
