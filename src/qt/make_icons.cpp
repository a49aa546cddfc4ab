// Writes the desktop icons from the logo the main window paints: korvald-setup.svg and
// hicolor/<n>x<n>/apps/korvald-setup.png for each size given.
//   korvald-make-icons OUTDIR SIZE...
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "qt/logo.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: korvald-make-icons OUTDIR SIZE...\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QFile svg(out + "/korvald-setup.svg");
    // The folder must exist before the file can be opened. The flush brings out errors that a
    // buffered write has not yet met.
    if (!QDir().mkpath(out) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(korvald::logoSvg().toUtf8()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "korvald-make-icons: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        // Text that is not a number gives 0 and fails the range check. Sizes are checked one by
        // one, so icons before a bad one are already written.
        const int side = std::atoi(argv[i]);
        if (side < 8 || side > 1024) {
            std::fprintf(stderr, "korvald-make-icons: bad size %s\n", argv[i]);
            return 2;
        }
        // Both %1 marks take the same number: 48 gives /hicolor/48x48/apps.
        const QString dir = out + QString("/hicolor/%1x%1/apps").arg(side);
        const QString file = dir + "/korvald-setup.png";
        if (!QDir().mkpath(dir) || !korvald::logoImage(side).save(file, "PNG")) {
            std::fprintf(stderr, "korvald-make-icons: cannot write %s\n", qPrintable(file));
            // 1 means a file could not be written, 2 that the arguments were wrong.
            return 1;
        }
    }
    return 0;
}
