// Draws the pictures that ship inside the application bundle, each at its
// size and at twice it ("NAME@2x.EXT", for screens scaled to 200%), and the
// application icon for the desktop's icon theme.
//
//   make_bundle_pictures <output-dir> <icon-dir>          write all pictures
//   make_bundle_pictures --check <output-dir> <icon-dir>  load them back and verify
//
// Everything is drawn from geometry (no text) so the output does not depend on
// the fonts installed on the build machine.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <iterator>
#include <functional>
#include <vector>

namespace {

// bubbleArrow draws with this colour and check compares arrow pixels against it, so changing it
// here keeps the two in step.
const QColor kBubbleFill(0x23, 0x23, 0x23);

// Every picture is drawn in its own pixel coordinates; a scale of 2 gives the
// same drawing on a canvas twice as large.
QImage transparentCanvas(int w, int h, qreal scale)
{
    // Rounded to whole pixels: 30 units at scale 2 give 60 pixels, and 64 units at 16/64 give 16.
    QImage img(qRound(w * scale), qRound(h * scale), QImage::Format_ARGB32_Premultiplied);
    // Pixels left unpainted keep alpha 0; check relies on this for the transparent corner.
    img.fill(Qt::transparent);
    return img;
}

void smooth(QPainter &p, qreal scale)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    // Called before any drawing, so every picture is written in its own base units and the scale
    // only enlarges it.
    p.scale(scale, scale);
}

// ---------------------------------------------------------------- shapes

// A jigsaw piece: knobs on top and right, sockets on left and bottom.
QPainterPath puzzlePiece(const QRectF &body, qreal knob)
{
    // For the app icon's knob of 7: corner 3.15, reach 4.2, socket radius 5.46.
    const qreal corner = knob * 0.45;
    const qreal reach = knob * 0.6;
    const qreal socket = knob * 0.78;

    QPainterPath piece;
    piece.addRoundedRect(body, corner, corner);

    QPainterPath add;
    // The knob circles are centred reach units outside the top and right edges, so they bulge out.
    add.addEllipse(QPointF(body.center().x(), body.top() - reach), knob, knob);
    add.addEllipse(QPointF(body.right() + reach, body.center().y()), knob, knob);
    piece = piece.united(add);

    QPainterPath cut;
    // The sockets are centred reach units inside the left and bottom edges; the bottom one is
    // nudged down by a tenth of its radius.
    cut.addEllipse(QPointF(body.left() + reach, body.center().y()), socket, socket);
    cut.addEllipse(QPointF(body.center().x(), body.bottom() - reach + socket * 0.1), socket, socket);
    // simplified() resolves the union and difference into plain outlines, which the SVG path, its
    // clip path and the stroke all reuse.
    return piece.subtracted(cut).simplified();
}

void paintPuzzlePiece(QPainter &p, const QPainterPath &piece, const QColor &light,
                      const QColor &dark, const QColor &edge, qreal edgeWidth)
{
    const QRectF r = piece.boundingRect();

    // Soft drop shadow so the piece lifts off both light and dark rows.
    p.save();
    // The shadow is the piece shifted down by 1.2 edge widths, drawn first so the body hides all
    // but its lower rim.
    p.translate(0, edgeWidth * 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawPath(piece);
    p.restore();

    // The fill runs along the diagonal of the piece's bounding box, including its knobs.
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0.0, light);
    fill.setColorAt(1.0, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(piece);

    // Gloss on the upper half, kept inside the outline.
    p.save();
    // Clipping to the piece keeps the gloss rectangle, the top 55% of the box, from lighting the
    // transparent area around the knobs.
    p.setClipPath(piece);
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.55));
    p.restore();

    p.setBrush(Qt::NoBrush);
    // The edge is stroked last so it lies over both the fill and the gloss.
    p.setPen(QPen(edge, edgeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(piece);
}

// A closed manila-style folder filling `box`; used for the row icon and the
// add/remove buttons so they read as the same object.
void paintFolder(QPainter &p, const QRectF &box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    // For the row icon's 27×22 box: the tab is 3.52 high, the front flap starts at y 11.22, and
    // the corner radius is 1.35.
    const qreal tabH = h * 0.16;
    const qreal frontTop = y + h * 0.26;
    const qreal round = w * 0.05;
    const QColor edge(150, 100, 18);

    QPainterPath back;
    back.moveTo(x, y + round);
    back.quadTo(x, y, x + round, y);
    // The tab's edge drops at 45°, from 34% of the width down to tab height.
    back.lineTo(x + w * 0.34, y);
    back.lineTo(x + w * 0.34 + tabH, y + tabH);
    back.lineTo(x + w - round, y + tabH);
    back.quadTo(x + w, y + tabH, x + w, y + tabH + round);
    back.lineTo(x + w, y + h);
    back.lineTo(x, y + h);
    back.closeSubpath();

    p.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(224, 162, 40));
    p.drawPath(back);

    QPainterPath front;
    // The front flap is drawn after the back, so the back shows only above frontTop and at the
    // tab.
    front.addRoundedRect(QRectF(x, frontTop, w, y + h - frontTop), round, round);
    QLinearGradient g(QPointF(x, frontTop), QPointF(x, y + h));
    g.setColorAt(0.0, QColor(254, 212, 96));
    g.setColorAt(1.0, QColor(238, 176, 52));
    p.setBrush(g);
    p.drawPath(front);

    // A lit top rim gives the front flap some thickness.
    p.setPen(QPen(QColor(255, 234, 160), 1.0));
    // The highlight lies one unit below the flap's top and is inset one unit at each side, inside
    // the edge stroke.
    p.drawLine(QPointF(x + 1.0, frontTop + 1.0), QPointF(x + w - 1.0, frontTop + 1.0));
}

void paintBadge(QPainter &p, const QPointF &c, qreal r, const QColor &light,
                const QColor &dark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    // A white disc 1.2 units wider is drawn first as a halo, which separates the badge from
    // whatever it overlaps.
    p.drawEllipse(c, r + 1.2, r + 1.2);

    QLinearGradient g(c - QPointF(0, r), c + QPointF(0, r));
    g.setColorAt(0.0, light);
    g.setColorAt(1.0, dark);
    p.setBrush(g);
    // The rim is the dark colour at darker(130); appIconSvg repeats this value for its badge
    // stroke.
    p.setPen(QPen(dark.darker(130), 0.8));
    p.drawEllipse(c, r, r);
}

// ---------------------------------------------------------------- pictures

// The application icon, in a 64-unit square: a puzzle piece and a badge with
// two opposed arrows. Drawn by QPainter for the pictures and written as SVG
// for the scalable icon, from the same geometry.
namespace appicon {
// appIcon and appIconSvg both draw from these constants, so the PNG sizes and the SVG stay
// identical when one is edited.
const QRectF kPieceBody(5.5, 17.5, 36, 36);
const qreal kKnob = 7.0;
const QColor kPieceLight(96, 150, 255), kPieceDark(104, 56, 206), kPieceEdge(52, 36, 128);
const qreal kPieceEdgeWidth = 1.6;
const QPointF kBadgeCentre(47, 47);
const qreal kBadgeRadius = 14;
const QColor kBadgeLight(255, 178, 64), kBadgeDark(232, 100, 24);
const qreal kArrowWidth = 2.6;
// Two arrows, each a shaft and a head drawn as open polylines: the upper one points right along y
// 42.5, the lower one left along y 51.5.
const std::vector<QPolygonF> kArrows = {
    QPolygonF({QPointF(39.5, 42.5), QPointF(54, 42.5)}),
    QPolygonF({QPointF(50, 38.5), QPointF(54.5, 42.5), QPointF(50, 46.5)}),
    QPolygonF({QPointF(54.5, 51.5), QPointF(40, 51.5)}),
    QPolygonF({QPointF(44, 47.5), QPointF(39.5, 51.5), QPointF(44, 55.5)}),
};
} // namespace appicon

// At pixel sizes other than 64 the 64-unit drawing is scaled.
QImage appIcon(qreal scale)
{
    using namespace appicon;
    // Drawn in a 64-unit square: scale 1 gives 64 pixels, 2 gives 128, and 0.25 gives 16.
    QImage img = transparentCanvas(64, 64, scale);
    QPainter p(&img);
    smooth(p, scale);

    const QPainterPath piece = puzzlePiece(kPieceBody, kKnob);
    paintPuzzlePiece(p, piece, kPieceLight, kPieceDark, kPieceEdge, kPieceEdgeWidth);

    paintBadge(p, kBadgeCentre, kBadgeRadius, kBadgeLight, kBadgeDark);

    QPen arrowPen(Qt::white, kArrowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrowPen);
    p.setBrush(Qt::NoBrush);
    for (const QPolygonF &arrow : kArrows)
        p.drawPolyline(arrow);
    return img;
}

// ---------------------------------------------------------------- SVG

QString num(qreal v)
{
    // Three decimals with trailing zeros stripped, and the dot too if nothing follows it: 42.5
    // gives "42.5", 54 gives "54", and 45/255 gives "0.176".
    return QString::number(v, 'f', 3).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString svgColour(const QColor &c)
{
    // HexRgb drops the alpha, so svgStop writes the opacity as a separate attribute.
    return c.name(QColor::HexRgb);
}

QString svgPathData(const QPainterPath &path)
{
    // Qt stores a cubic as a CurveToElement holding the first control point, followed by two data
    // elements with the second control point and the end point. They are consumed together and i
    // skips past them. A single Z closes the data.
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += QStringLiteral("M%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::LineToElement:
            d += QStringLiteral("L%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element to = path.elementAt(i + 2);
            d += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                     .arg(num(e.x), num(e.y), num(c2.x), num(c2.y), num(to.x), num(to.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return d + QLatin1Char('Z');
}

QString svgStop(qreal offset, const QColor &c)
{
    // stop-opacity carries the alpha: 110/255 gives "0.431".
    return QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\" stop-opacity=\"%3\"/>")
        .arg(num(offset), svgColour(c), num(c.alphaF()));
}

QString svgLinear(const QString &id, const QPointF &from, const QPointF &to, const QColor &a,
                  const QColor &b)
{
    // userSpaceOnUse makes the endpoints absolute coordinates, as QLinearGradient's are, rather
    // than fractions of the shape's box.
    return QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" "
                          "x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\">%6%7</linearGradient>")
        .arg(id, num(from.x()), num(from.y()), num(to.x()), num(to.y()), svgStop(0, a),
             svgStop(1, b));
}

// The icon as paintPuzzlePiece, paintBadge and appIcon draw it.
QByteArray appIconSvg()
{
    using namespace appicon;
    // Rebuilds the same piece, so the gradient endpoints and the gloss rectangle come from the
    // same bounding box paintPuzzlePiece uses.
    const QPainterPath piece = puzzlePiece(kPieceBody, kKnob);
    const QRectF r = piece.boundingRect();
    const QString d = svgPathData(piece);
    const QPointF c = kBadgeCentre;
    const qreal br = kBadgeRadius;
    QString svg;
    svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
                          "viewBox=\"0 0 64 64\">\n<defs>\n");
    svg += svgLinear(QStringLiteral("fill"), r.topLeft(), r.bottomRight(), kPieceLight,
                     kPieceDark) + QLatin1Char('\n');
    svg += svgLinear(QStringLiteral("gloss"), r.topLeft(), QPointF(r.left(), r.center().y()),
                     QColor(255, 255, 255, 110), QColor(255, 255, 255, 0)) + QLatin1Char('\n');
    svg += svgLinear(QStringLiteral("badge"), c - QPointF(0, br), c + QPointF(0, br),
                     kBadgeLight, kBadgeDark) + QLatin1Char('\n');
    // The clip path reuses the piece outline, doing what setClipPath does for the raster gloss.
    svg += QStringLiteral("<clipPath id=\"piece\"><path d=\"%1\"/></clipPath>\n</defs>\n").arg(d);
    // Shadow, body, gloss, edge.
    svg += QStringLiteral("<path d=\"%1\" transform=\"translate(0 %2)\" fill=\"#000\" "
                          "fill-opacity=\"%3\"/>\n")
               .arg(d, num(kPieceEdgeWidth * 1.2), num(45 / 255.0));
    // The body is filled with the diagonal gradient defined above.
    svg += QStringLiteral("<path d=\"%1\" fill=\"url(#fill)\"/>\n").arg(d);
    // The gloss rectangle covers the top 55% of the box and is clipped to the piece, as in
    // paintPuzzlePiece.
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                          "fill=\"url(#gloss)\" clip-path=\"url(#piece)\"/>\n")
               .arg(num(r.left()), num(r.top()), num(r.width()), num(r.height() * 0.55));
    svg += QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\" "
                          "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n")
               .arg(d, svgColour(kPieceEdge), num(kPieceEdgeWidth));
    // Badge.
    svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#fff\"/>\n")
               .arg(num(c.x()), num(c.y()), num(br + 1.2));
    // The stroke colour matches paintBadge's darker(130) rim.
    svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"url(#badge)\" "
                          "stroke=\"%4\" stroke-width=\"0.8\"/>\n")
               .arg(num(c.x()), num(c.y()), num(br), svgColour(kBadgeDark.darker(130)));
    // Each point is written as "x,y" followed by a space; trimmed() removes the last space.
    for (const QPolygonF &arrow : kArrows) {
        QString points;
        for (const QPointF &pt : arrow)
            points += num(pt.x()) + QLatin1Char(',') + num(pt.y()) + QLatin1Char(' ');
        svg += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"#fff\" "
                              "stroke-width=\"%2\" stroke-linecap=\"round\" "
                              "stroke-linejoin=\"round\"/>\n")
                   .arg(points.trimmed(), num(kArrowWidth));
    }
    svg += QStringLiteral("</svg>\n");
    // Encoded as UTF-8, matching the encoding the XML declaration states.
    return svg.toUtf8();
}

QImage abortButton(bool pressed, qreal scale)
{
    QImage img = transparentCanvas(30, 30, scale);
    QPainter p(&img);
    smooth(p, scale);

    // A circle of radius 11.5 centred in 30 units leaves 3.5 units for the one-unit rim and
    // antialiasing; the cross arms reach 4.6 units from the centre.
    const QPointF c(15, 15);
    const qreal r = 11.5;
    QLinearGradient g(c - QPointF(0, r), c + QPointF(0, r));
    // The pressed state darkens the gradient, the rim and the cross together.
    if (pressed) {
        g.setColorAt(0.0, QColor(150, 150, 150));
        g.setColorAt(1.0, QColor(120, 120, 120));
    } else {
        g.setColorAt(0.0, QColor(236, 236, 236));
        g.setColorAt(1.0, QColor(198, 198, 198));
    }
    p.setPen(QPen(pressed ? QColor(96, 96, 96) : QColor(160, 160, 160), 1.0));
    p.setBrush(g);
    p.drawEllipse(c, r, r);

    const qreal arm = 4.6;
    p.setPen(QPen(pressed ? QColor(18, 18, 18) : QColor(40, 40, 40), 2.6, Qt::SolidLine,
                  Qt::RoundCap));
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    return img;
}

// Row icons are keyed on pure white at load time, so the artwork is drawn on
// white and must never use pure white itself.
QImage onWhite(const QImage &art)
{
    // RGB888 has no alpha, so translucent antialiased edges are blended onto white here; check
    // requires 24-bit BMPs with no alpha channel.
    QImage out(art.size(), QImage::Format_RGB888);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, art);
    p.end();
    return out;
}

QImage fileIcon(qreal scale)
{
    QImage art = transparentCanvas(32, 32, scale);
    QPainter p(&art);
    smooth(p, scale);

    // The half-unit coordinates centre the one-unit outline on pixel rows and columns at scale 1.
    const qreal l = 7.5, t = 2.5, r = 24.5, b = 28.5, ear = 6.0;
    QPainterPath sheet;
    sheet.moveTo(l, t);
    sheet.lineTo(r - ear, t);
    sheet.lineTo(r, t + ear);
    sheet.lineTo(r, b);
    sheet.lineTo(l, b);
    sheet.closeSubpath();

    // Shadow on the right and bottom, one pixel out.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(206, 210, 218));
    // The shadow is the sheet shifted by (1, 1) and drawn first, so it shows only along the right
    // and bottom edges.
    p.drawPath(sheet.translated(1, 1));

    QLinearGradient paper(QPointF(0, t), QPointF(0, b));
    paper.setColorAt(0.0, QColor(250, 251, 253));
    paper.setColorAt(1.0, QColor(232, 238, 246));
    p.setPen(QPen(QColor(104, 116, 134), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(paper);
    p.drawPath(sheet);

    QPainterPath fold;
    fold.moveTo(r - ear, t);
    fold.lineTo(r - ear, t + ear);
    fold.lineTo(r, t + ear);
    fold.closeSubpath();
    p.setBrush(QColor(208, 216, 228));
    p.drawPath(fold);

    // Antialiasing is off so the text lines stay sharp bars one unit high, two pixels at scale 2.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(128, 152, 190);
    const int lineEnds[] = {17, 21, 21, 19, 21, 15};
    for (int i = 0; i < 6; ++i) {
        // The first line is at y 8; the others follow every 3 units after an extra gap of 3, at y
        // 14, 17, 20, 23 and 26.
        const int y = 8 + i * 3 + (i > 0 ? 3 : 0);
        // The width includes both ends: a line ending at 17 covers x 10..17, 8 units.
        p.fillRect(10, y, lineEnds[i] - 10 + 1, 1, i == 0 ? ink.darker(120) : ink);
    }
    p.end();
    return onWhite(art);
}

QImage folderIcon(qreal scale)
{
    QImage art = transparentCanvas(32, 32, scale);
    QPainter p(&art);
    smooth(p, scale);
    paintFolder(p, QRectF(2.5, 5.5, 27, 22));
    p.end();
    return onWhite(art);
}

QImage pluginIcon(bool classic, qreal scale)
{
    QImage img = transparentCanvas(32, 32, scale);
    QPainter p(&img);
    smooth(p, scale);

    // A 19-unit body with knob 3.8 leaves room for the classic clock at the bottom right.
    const QPainterPath piece = puzzlePiece(QRectF(3.5, 9.5, 19, 19), 3.8);
    if (!classic) {
        paintPuzzlePiece(p, piece, QColor(72, 200, 240), QColor(28, 104, 210),
                         QColor(16, 64, 140), 1.0);
        return img;
    }

    paintPuzzlePiece(p, piece, QColor(244, 190, 96), QColor(176, 104, 36),
                     QColor(104, 60, 16), 1.0);

    // The "classic" mark: a small clock face.
    const QPointF c(24.5, 24.5);
    // A translucent white halo 1.2 units wider is drawn under the face; the hands reach 3.6 units
    // up and 2.6 units right.
    const qreal r = 6.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(c, r + 1.2, r + 1.2);
    p.setPen(QPen(QColor(88, 52, 14), 1.2));
    p.setBrush(QColor(252, 244, 222));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(60, 36, 10), 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(0, -3.6));
    p.drawLine(c, c + QPointF(2.6, 0));
    return img;
}

QImage folderButton(bool add, qreal scale)
{
    QImage img = transparentCanvas(28, 28, scale);
    QPainter p(&img);
    smooth(p, scale);
    // The folder fills the upper left, and the badge at (20.5, 20.5) overlaps its bottom-right
    // corner.
    paintFolder(p, QRectF(1.5, 3.5, 23, 18));

    const QPointF c(20.5, 20.5);
    if (add)
        paintBadge(p, c, 6.2, QColor(110, 210, 90), QColor(34, 140, 40));
    else
        paintBadge(p, c, 6.2, QColor(248, 104, 92), QColor(196, 30, 30));

    // FlatCap keeps the bar exactly 7 units long; the add button crosses it with a vertical bar to
    // make a plus.
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
    if (add)
        p.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 3.5));
    return img;
}

// The bubble's rounded body begins at x = 18 in this picture's coordinates.
// From there on the pointer continues as a straight band of the same height,
// short enough to stay clear of the body's rounded corners, so the join has
// no seam.
QImage bubbleArrow(qreal scale)
{
    QImage img = transparentCanvas(24, 24, scale);
    QPainter p(&img);
    smooth(p, scale);
    QPainterPath shape;
    // The band runs from x 18 to 24 and y 5 to 19, 14 units high; the tip is rounded by a curve
    // reaching x 3.4 at y 12, the row that check samples.
    shape.moveTo(18, 5);
    shape.lineTo(24, 5);
    shape.lineTo(24, 19);
    shape.lineTo(18, 19);
    shape.lineTo(5.0, 12.8);
    shape.quadTo(3.4, 12, 5.0, 11.2);
    shape.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kBubbleFill);
    p.drawPath(shape);
    return img;
}

// ---------------------------------------------------------------- table

struct Picture {
    // size is the pixel width and height check expects; alpha decides the ARGB32 conversion before
    // saving and which set of checks applies.
    QString name;
    int size;
    QByteArray format;
    bool alpha;
    std::function<QImage()> draw;
};

// The ten pictures, each followed by its double-size twin ("NAME@2x.EXT").
std::vector<Picture> pictures()
{
    struct Base {
        const char *name;
        int size;
        const char *format;
        bool alpha;
        std::function<QImage(qreal)> draw;
    };
    // The order of this table is the order in which pictures are written and checked.
    const Base bases[] = {
        {"appIcon.png", 64, "png", true, appIcon},
        {"abort.tiff", 30, "tiff", true, [](qreal s) { return abortButton(false, s); }},
        {"abort-P.tiff", 30, "tiff", true, [](qreal s) { return abortButton(true, s); }},
        {"fileicon.bmp", 32, "bmp", false, fileIcon},
        {"foldericon.bmp", 32, "bmp", false, folderIcon},
        {"kvxplugin.png", 32, "png", true, [](qreal s) { return pluginIcon(true, s); }},
        {"kvplugin.png", 32, "png", true, [](qreal s) { return pluginIcon(false, s); }},
        {"FolderAdd.png", 28, "png", true, [](qreal s) { return folderButton(true, s); }},
        {"FolderRemove.png", 28, "png", true, [](qreal s) { return folderButton(false, s); }},
        {"arrow.png", 24, "png", true, bubbleArrow},
    };
    std::vector<Picture> all;
    for (const Base &b : bases) {
        const QString name = QString::fromLatin1(b.name);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Copied into each closure so the drawers outlive the local bases array.
        const auto draw = b.draw;
        all.push_back({name, b.size, b.format, b.alpha, [draw] { return draw(1); }});
        all.push_back({name.left(dot) + QStringLiteral("@2x") + name.mid(dot), b.size * 2,
                       b.format, b.alpha, [draw] { return draw(2); }});
    }
    return all;
}

// The application icon in the icon theme: hicolor/NxN/apps/ID.png and
// hicolor/scalable/apps/ID.svg.
const char kIconId[] = "io.github.zanthpc.ZanthPluginConverter";
// appIcon is drawn at size/64: 16 gives 0.25, and 256 gives 4.
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QString iconPath(const QDir &dir, int size)
{
    // The first arg fills both %1 slots, giving for example "hicolor/48x48/apps/ID.png".
    return dir.filePath(QStringLiteral("hicolor/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(kIconId)));
}

QString scalableIconPath(const QDir &dir)
{
    return dir.filePath(QStringLiteral("hicolor/scalable/apps/%1.svg").arg(QLatin1String(kIconId)));
}

QTextStream &err()
{
    // One static stream serves every error message, from write, check and main.
    static QTextStream s(stderr);
    return s;
}

int write(const QDir &dir, const QDir &icons)
{
    // The first failed save returns 1 at once; files already written stay on disk.
    for (const Picture &pic : pictures()) {
        QImage img = pic.draw();
        // Alpha pictures are converted from the premultiplied canvas to straight ARGB32 before
        // saving; the BMPs stay RGB888 from onWhite.
        if (pic.alpha)
            img = img.convertToFormat(QImage::Format_ARGB32);
        const QString path = dir.filePath(pic.name);
        // The format is named explicitly instead of being inferred from the suffix.
        if (!img.save(path, pic.format.constData())) {
            err() << "cannot write " << path << Qt::endl;
            return 1;
        }
    }
    for (const int size : kIconSizes) {
        const QString path = iconPath(icons, size);
        // mkpath also creates the icon folder itself, which main never checks.
        QDir().mkpath(QFileInfo(path).path());
        if (!appIcon(size / 64.0).convertToFormat(QImage::Format_ARGB32).save(path, "png")) {
            err() << "cannot write " << path << Qt::endl;
            return 1;
        }
    }
    const QString svgPath = scalableIconPath(icons);
    QDir().mkpath(QFileInfo(svgPath).path());
    QFile svg(svgPath);
    // Opening, writing and flushing can each fail, and each failure reports the same path.
    if (!svg.open(QIODevice::WriteOnly) || svg.write(appIconSvg()) < 0 || !svg.flush()) {
        err() << "cannot write " << svgPath << Qt::endl;
        return 1;
    }
    return 0;
}

// White pixels are keyed out at load time; any white pixel not reachable from
// the border would punch a hole in the artwork.
int enclosedWhitePixels(const QImage &img)
{
    const int w = img.width(), h = img.height();
    // A 4-connected flood fill starts from every white border pixel; any white pixel it cannot
    // reach counts as enclosed. A white gap ringed by the artwork's outline is one such pixel.
    std::vector<char> seen(size_t(w) * size_t(h), 0);
    std::vector<QPoint> todo;
    // The match must be exact: qRgb carries alpha 255, so only fully opaque white counts.
    auto isWhite = [&](int x, int y) { return img.pixel(x, y) == qRgb(255, 255, 255); };
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        char &s = seen[size_t(y) * size_t(w) + size_t(x)];
        if (s || !isWhite(x, y))
            return;
        s = 1;
        todo.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!todo.empty()) {
        const QPoint q = todo.back();
        todo.pop_back();
        push(q.x() + 1, q.y());
        push(q.x() - 1, q.y());
        push(q.x(), q.y() + 1);
        push(q.x(), q.y() - 1);
    }
    int enclosed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (isWhite(x, y) && !seen[size_t(y) * size_t(w) + size_t(x)])
                ++enclosed;
    return enclosed;
}

int bmpBitsPerPixel(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = f.read(30);
    if (head.size() < 30 || !head.startsWith("BM"))
        return -1;
    // The 16-bit little-endian value at offset 28 of the BMP header. Short or non-BMP files give
    // -1, which check reports as "-1 bits per pixel".
    return uchar(head[28]) | (uchar(head[29]) << 8);
}

int check(const QDir &dir, const QDir &icons)
{
    int failures = 0;
    auto fail = [&](const QString &name, const QString &why) {
        err() << name << ": " << why << Qt::endl;
        ++failures;
    };

    for (const Picture &pic : pictures()) {
        const QString name = pic.name;
        const QString path = dir.filePath(name);
        QImageReader reader(path);
        // The format comes from the file's bytes, not its suffix, so a PNG saved under a .tiff
        // name is reported.
        reader.setDecideFormatFromContent(true);
        const QByteArray format = reader.format();
        const QImage img = reader.read();
        if (img.isNull()) {
            fail(name, QStringLiteral("unreadable: ") + reader.errorString());
            continue;
        }
        if (format != pic.format)
            fail(name, QStringLiteral("format is ") + QString::fromLatin1(format));
        if (img.width() != pic.size || img.height() != pic.size)
            fail(name, QStringLiteral("size is %1x%2").arg(img.width()).arg(img.height()));
        if (img.hasAlphaChannel() != pic.alpha)
            fail(name, pic.alpha ? QStringLiteral("no alpha channel")
                                 : QStringLiteral("unexpected alpha channel"));

        if (pic.alpha) {
            const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
            // Pixel (0, 0) must have alpha 0; every alpha picture leaves its corner unpainted.
            if (qAlpha(argb.pixel(0, 0)) != 0)
                fail(name, QStringLiteral("corner is not transparent"));
        } else {
            const int bpp = bmpBitsPerPixel(path);
            if (bpp != 24)
                fail(name, QStringLiteral("stored with %1 bits per pixel").arg(bpp));
            const int enclosed = enclosedWhitePixels(img);
            if (enclosed)
                fail(name, QStringLiteral("%1 pure-white pixels inside the artwork").arg(enclosed));
            // The centre pixel must be artwork; white there would be keyed out as background.
            if (img.pixel(pic.size / 2, pic.size / 2) == qRgb(255, 255, 255))
                fail(name, QStringLiteral("centre is background"));
        }

        if (name.startsWith(QLatin1String("arrow"))) {
            const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
            // k is 1 at 24 pixels and 2 at 48. Every pixel of row 12k across the band, x 18k..24k,
            // must equal the fill exactly, alpha included, and the point 8k lies inside the
            // triangle.
            const int k = pic.size / 24;
            for (int x = 18 * k; x < 24 * k; ++x)
                if (argb.pixel(x, 12 * k) != kBubbleFill.rgba())
                    fail(name, QStringLiteral("band at x=%1 is not the bubble fill").arg(x));
            if (argb.pixel(8 * k, 12 * k) != kBubbleFill.rgba())
                fail(name, QStringLiteral("triangle is not the bubble fill"));
        }
        // An "ok" line is printed only while no failure has been counted, so after the first
        // failure later pictures print nothing.
        if (!failures)
            QTextStream(stdout) << "ok  " << name << "  " << img.width() << 'x' << img.height()
                                << "  " << format << (img.hasAlphaChannel() ? "  alpha" : "")
                                << Qt::endl;
    }
    for (const int size : kIconSizes) {
        // A missing or unreadable file gives a null image with width 0, so it fails the size test.
        const QImage img(iconPath(icons, size));
        if (img.width() != size || img.height() != size || !img.hasAlphaChannel())
            fail(iconPath(icons, size), QStringLiteral("not a %1x%1 picture with alpha").arg(size));
    }
    QFile svg(scalableIconPath(icons));
    // The test looks only for the viewBox string, which appIconSvg writes.
    if (!svg.open(QIODevice::ReadOnly) || !svg.readAll().contains("viewBox=\"0 0 64 64\""))
        fail(scalableIconPath(icons), QStringLiteral("missing or not the icon"));
    if (!failures)
        QTextStream(stdout) << "ok  application icon: " << std::size(kIconSizes)
                            << " sizes and the scalable one" << Qt::endl;
    // Returns 1 if any check failed, else 0.
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // --check is recognised only as the first argument.
    const bool checking = !args.isEmpty() && args.first() == QLatin1String("--check");
    const QStringList rest = checking ? args.mid(1) : args;
    // Exactly two folders are required; a usage error exits with 2, unlike the 1 returned for
    // failed pictures.
    if (rest.size() != 2) {
        err() << "usage: make_bundle_pictures [--check] <output-dir> <icon-dir>" << Qt::endl;
        return 2;
    }
    const QDir dir(rest.first());
    // Only the output folder must already exist; write creates the icon folder tree as it goes.
    if (!dir.exists()) {
        err() << "no such directory: " << rest.first() << Qt::endl;
        return 2;
    }
    const QDir icons(rest.at(1));
    return checking ? check(dir, icons) : write(dir, icons);
}
