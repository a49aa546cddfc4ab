#pragma once
// The program's logo, a three-bladed propeller on a dark disc: painted in the main window, and
// written once more as the desktop icon (SVG and PNG sizes) from the same shapes.
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

namespace korvald {

// Paints the logo into a square of `side` pixels whose top left corner is the origin.
void paintLogo(QPainter& p, qreal side);

// The logo at `side` × `side` pixels on a transparent ground.
QImage logoImage(int side);

// The same logo as an SVG document.
QString logoSvg();

} // namespace korvald
