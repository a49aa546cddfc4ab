// The logo as the desktop icons get it: the pixel sizes show the disc on a clear ground, and the
// SVG is a well-formed drawing of the same shapes.
#include <QColor>
#include <QImage>
#include <QStringList>
#include <QXmlStreamReader>

#include "qt/logo.h"
#include "qt_check.h"

using namespace korvald;

namespace {

void pixelSizesShowTheDiscOnAClearGround() {
    for (int side : {16, 22, 32, 48, 256}) {
        const QImage image = logoImage(side);
        CHECK_EQ(image.width(), side);
        CHECK_EQ(image.height(), side);
        CHECK_EQ(qAlpha(image.pixel(0, 0)), 0);
        CHECK_EQ(qAlpha(image.pixel(side - 1, side - 1)), 0);
        // The hub is light and opaque; a point on the disc between the blades is dark blue.
        const QColor hub = image.pixelColor(side / 2, side / 2);
        CHECK(hub.alpha() == 255 && hub.lightness() > 180);
        const QColor disc = image.pixelColor(side / 2, side / 2 + side * 5 / 16);
        CHECK(disc.alpha() == 255 && disc.blue() > disc.red() + 40);
    }
}

void svgIsAWellFormedDrawingOfTheSameShapes() {
    QXmlStreamReader xml(logoSvg());
    QStringList elements;
    QString viewBox;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            elements << xml.name().toString();
            if (xml.name() == QLatin1String("svg")) {
                viewBox = xml.attributes().value("viewBox").toString();
            }
        }
    }
    CHECK(!xml.hasError());
    CHECK_EQ(elements.join(' '), QString("svg circle path path path circle"));
    CHECK_EQ(viewBox, QString("0 0 64.000 64.000"));
}

} // namespace

int main(int argc, char** argv) {
    return qtcheck::runAll(
        argc, argv,
        {{"pixelSizesShowTheDiscOnAClearGround", pixelSizesShowTheDiscOnAClearGround},
         {"svgIsAWellFormedDrawingOfTheSameShapes", svgIsAWellFormedDrawingOfTheSameShapes}});
}
