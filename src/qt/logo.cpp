/*
 * Draws a propeller logo twice from one set of constants, as QPainter calls and as SVG text. The
 * blade outline and its angles come from shared helpers, so a change to either shows in both
 * outputs. The order of drawing, disc then blades then hub, is written out separately in each and
 * must be kept in step by hand.
 */
#include "qt/logo.h"

#include <QColor>
#include <QPainterPath>
#include <QTransform>

namespace korvald {

namespace {

// Every size is a fraction of the disc's diameter, so the small icons keep the proportions.
const QColor kRim(20, 40, 90);
const QColor kDisc(34, 70, 140);
const QColor kBlade(240, 200, 60);
const QColor kHub(230, 230, 230);
// The rim's stroke is centred on the disc's edge, so half of it, 0.75 pixels, falls outside and
// must fit in this margin.
constexpr qreal kMargin = 1.0;   // pixels left round the disc for its rim
constexpr qreal kRimWidth = 1.5; // pixels
constexpr qreal kBladeLength = 0.42;
constexpr qreal kBladeLead = 0.10; // how far the leading edge bulges
constexpr qreal kBladeTrail = 0.06;
constexpr qreal kBladeRoot = 0.16; // where the bulges are widest
constexpr qreal kHubRadius = 0.07;
constexpr qreal kFirstBlade = 15.0; // degrees
constexpr int kBlades = 3;

// Two curves, out along the leading edge to the tip and back along the trailing one. The blade
// lies along the x axis with its root at the origin, so callers need only move and turn it.
QPainterPath blade(qreal d) {
    QPainterPath path;
    path.moveTo(0, 0);
    path.cubicTo(d * kBladeRoot, -d * kBladeLead, d * kBladeLength, -d * kBladeLead,
                 d * kBladeLength, 0);
    path.cubicTo(d * kBladeLength, d * kBladeTrail, d * kBladeRoot, d * kBladeTrail, 0, 0);
    return path;
}

// Degrees, clockwise on screen: 15, 135 and 255 for blades 0 to 2.
qreal bladeAngle(int n) {
    return n * 360.0 / kBlades + kFirstBlade;
}

// QString::number ignores the locale, so the decimal separator is the point that SVG needs.
QString num(qreal v) {
    return QString::number(v, 'f', 3);
}

QString svgColour(const QColor& c) {
    return c.name(QColor::HexRgb);
}

} // namespace

void paintLogo(QPainter& p, qreal side) {
    const qreal d = side - 2 * kMargin;
    const QPointF centre(side / 2, side / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kRim, kRimWidth));
    p.setBrush(kDisc);
    p.drawEllipse(centre, d / 2, d / 2);
    // Without this the blades and the hub would get the rim's outline.
    p.setPen(Qt::NoPen);
    p.setBrush(kBlade);
    for (int n = 0; n < kBlades; ++n) {
        // Saved for each blade, or the moves and turns would add up.
        p.save();
        p.translate(centre);
        p.rotate(bladeAngle(n));
        p.drawPath(blade(d));
        p.restore();
    }
    p.setBrush(kHub);
    p.drawEllipse(centre, d * kHubRadius, d * kHubRadius);
    p.restore();
}

QImage logoImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintLogo(p, side);
    p.end();
    return image;
}

QString logoSvg() {
    // Drawn at 64 pixels, the size the shapes were made for.
    const qreal side = 64;
    const qreal d = side - 2 * kMargin;
    const qreal c = side / 2;
    QString svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(side) + "\" height=\"" +
           num(side) + "\" viewBox=\"0 0 " + num(side) + " " + num(side) + "\">\n";
    svg += "  <circle cx=\"" + num(c) + "\" cy=\"" + num(c) + "\" r=\"" + num(d / 2) +
           "\" fill=\"" + svgColour(kDisc) + "\" stroke=\"" + svgColour(kRim) +
           "\" stroke-width=\"" + num(kRimWidth) + "\"/>\n";
    const QPainterPath path = blade(d);
    QString shape = "M 0 0";
    // Element 0 is the starting point, already written as M; each curve then takes three elements,
    // so i is 1 and 4 for the seven elements.
    for (int i = 1; i + 2 < path.elementCount(); i += 3) {
        shape += " C";
        for (int k = 0; k < 3; ++k) {
            const QPainterPath::Element e = path.elementAt(i + k);
            shape += " " + num(e.x) + " " + num(e.y);
        }
    }
    shape += " Z";
    for (int n = 0; n < kBlades; ++n) {
        svg += "  <path transform=\"translate(" + num(c) + " " + num(c) + ") rotate(" +
               num(bladeAngle(n)) + ")\" fill=\"" + svgColour(kBlade) + "\" d=\"" + shape +
               "\"/>\n";
    }
    svg += "  <circle cx=\"" + num(c) + "\" cy=\"" + num(c) + "\" r=\"" + num(d * kHubRadius) +
           "\" fill=\"" + svgColour(kHub) + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

} // namespace korvald
