// Writes the installed theme icons from the window's own drawing: kelvaton.svg and kelvaton-N.png
// for each size of the hicolor theme, into the folder named on the command line.
#include "app/icon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kelvaton_icons FOLDER\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QSvgGenerator svg;
    svg.setFileName(dir + "/kelvaton.svg");
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle("Kelvaton");
    {
        QPainter p(&svg);
        painticon(p, 256);
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            painticon(p, size);
        }
        if (!image.save(dir + QString("/kelvaton-%1.png").arg(size))) return 1;
    }
    return 0;
}
