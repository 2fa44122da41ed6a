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
    if (!paintSplashStage(QSize(1920, 1080)).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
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
