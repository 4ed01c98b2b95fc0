// Draws the installer's resource pictures into a folder (default: resources/Images of the
// current working directory):
//
//   CheckBoxUncheck.png, CheckBoxChecked.png   check-box indicators of the style sheet
//   RadioUncheck.png, RadioChecked.png         radio-button indicators of the style sheet
//   NoInternet.png                             picture of the no-internet message
//   Icons_32x32.png                            320x64 sheet of 32x32 tiles, row by row:
//       0 United Kingdom, 1 France, 2 Germany, 3 Netherlands, 4 Spain, 5 Italy, 6 Brazil,
//       7 Czech Republic, 8 Poland, 9 Russia, 10 China, 11 South Korea, 12 Japan, 13 Greece,
//       14 folder; tiles 15 to 19 stay transparent.
//
// Usage: make_images [output folder]

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QTextStream>
#include <QtMath>

#include <functional>

namespace {

// Icons are found by tile number, counted along the rows, so a change of the column count moves
// every icon from the second row on. 10 x 2 tiles of 32 pixels make the 320x64 sheet.
constexpr int TileSize = 32;
constexpr int SheetColumns = 10;
constexpr int SheetRows = 2;

// Where a flag sits inside its tile: 28x20, centred.
const QRectF FlagRect(2, 6, 28, 20);

// The fill is needed, as a new QImage has undefined pixels; what is not painted stays transparent.
QImage NewImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Vertical bands stand side by side from left to right, the others lie on top of each other from
// the top down. All are equally wide, and an empty list draws nothing.
void FillBands(QPainter& p, const QRectF& r, const QList<QColor>& colours, bool vertical)
{
    const int n = colours.size();
    for (int i = 0; i < n; ++i) {
        // Each start is computed from the edge of the rectangle, so rounding does not add up.
        // Three bands across a width of 28 start at 0, 9.33 and 18.67.
        if (vertical)
            p.fillRect(QRectF(r.left() + r.width() * i / n, r.top(), r.width() / n, r.height()), colours[i]);
        else
            p.fillRect(QRectF(r.left(), r.top() + r.height() * i / n, r.width(), r.height() / n), colours[i]);
    }
}

// Ten corners, 36 degrees apart, lie in turn on the outer and the inner circle. As y grows
// downwards, -90 degrees points the first tip up and a larger angle turns the star clockwise.
QPolygonF Star(const QPointF& centre, double outer, double rotationDegrees = -90.0)
{
    QPolygonF star;
    // In a regular five-pointed star with straight edges the inner corners lie at 0.382 of the
    // outer radius.
    const double inner = outer * 0.382;
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? outer : inner;
        const double angle = qDegreesToRadians(rotationDegrees + i * 36.0);
        star << QPointF(centre.x() + radius * qCos(angle), centre.y() + radius * qSin(angle));
    }
    return star;
}

// Painted from back to front: blue field, white and red diagonals, then the white cross and the
// red one on top. The later layers cover the middle of the diagonals.
void DrawUnitedKingdom(QPainter& p, const QRectF& r)
{
    p.fillRect(r, QColor(0x01, 0x21, 0x69));
    p.save();
    // The thick diagonals would otherwise stick out beyond the corners. restore() at the end gives
    // back the caller's clip and pen.
    p.setClipRect(r);
    const QColor red(0xc8, 0x10, 0x2e);
    // With a height of 20 the white diagonals are 4 wide and the red ones 1.4, both centred on the
    // same line.
    p.setPen(QPen(Qt::white, r.height() * 0.2));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.setPen(QPen(red, r.height() * 0.07));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.setPen(Qt::NoPen);
    // The white cross is 6.67 wide at a height of 20 and the red one 4, which leaves a white edge
    // of 1.33 on both sides.
    const double white = r.height() / 3.0;
    const double cross = r.height() / 5.0;
    p.fillRect(QRectF(r.left(), r.center().y() - white / 2, r.width(), white), Qt::white);
    p.fillRect(QRectF(r.center().x() - white / 2, r.top(), white, r.height()), Qt::white);
    p.fillRect(QRectF(r.left(), r.center().y() - cross / 2, r.width(), cross), red);
    p.fillRect(QRectF(r.center().x() - cross / 2, r.top(), cross, r.height()), red);
    p.restore();
}

void DrawFrance(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {QColor(0x00, 0x55, 0xa4), Qt::white, QColor(0xef, 0x41, 0x35)}, true);
}

void DrawGermany(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {Qt::black, QColor(0xdd, 0x00, 0x00), QColor(0xff, 0xce, 0x00)}, false);
}

void DrawNetherlands(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {QColor(0xae, 0x1c, 0x28), Qt::white, QColor(0x21, 0x46, 0x8b)}, false);
}

void DrawSpain(QPainter& p, const QRectF& r)
{
    const QColor red(0xaa, 0x15, 0x1b);
    // Yellow is listed twice because the bands are equal: at a height of 20 this gives 5 red, 10
    // yellow and 5 red.
    FillBands(p, r, {red, QColor(0xf1, 0xbf, 0x00), QColor(0xf1, 0xbf, 0x00), red}, false);
}

void DrawItaly(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {QColor(0x00, 0x92, 0x46), Qt::white, QColor(0xce, 0x2b, 0x37)}, true);
}

void DrawBrazil(QPainter& p, const QRectF& r)
{
    p.fillRect(r, QColor(0x00, 0x9c, 0x3b));
    // The rhombus keeps a distance of 2.24 from the sides and 2 from top and bottom in a 28x20
    // flag.
    const double mx = r.width() * 0.08;
    const double my = r.height() * 0.1;
    QPolygonF rhombus;
    rhombus << QPointF(r.center().x(), r.top() + my) << QPointF(r.right() - mx, r.center().y())
            << QPointF(r.center().x(), r.bottom() - my) << QPointF(r.left() + mx, r.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xdf, 0x00));
    p.drawPolygon(rhombus);
    const double radius = r.height() * 0.25;
    p.setBrush(QColor(0x00, 0x27, 0x76));
    p.drawEllipse(r.center(), radius, radius);
    // The white band across the globe.
    p.save();
    QPainterPath globe;
    globe.addEllipse(r.center(), radius, radius);
    // This clip replaces the caller's until restore(), so it may cover only the globe.
    p.setClipPath(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.2));
    // Angles count in sixteenths of a degree, anticlockwise from the right, so the arc runs from
    // 50 to 130 degrees. For a globe of radius 5 its circle has radius 11 and lies 8 below the
    // centre; the band peaks 3 above the centre, and its ends, 7 to each side, are cut off by the
    // clip.
    p.drawArc(QRectF(r.center().x() - radius * 2.2, r.center().y() - radius * 0.6, radius * 4.4, radius * 4.4),
              50 * 16, 80 * 16);
    p.restore();
}

void DrawCzechRepublic(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {Qt::white, QColor(0xd7, 0x14, 0x1a)}, false);
    QPolygonF wedge;
    // The wedge is painted after the bands and reaches from the left edge to the centre.
    wedge << r.topLeft() << QPointF(r.center().x(), r.center().y()) << r.bottomLeft();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x11, 0x45, 0x7e));
    p.drawPolygon(wedge);
}

void DrawPoland(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {Qt::white, QColor(0xdc, 0x14, 0x3c)}, false);
}

void DrawRussia(QPainter& p, const QRectF& r)
{
    FillBands(p, r, {Qt::white, QColor(0x00, 0x39, 0xa6), QColor(0xd5, 0x2b, 0x1e)}, false);
}

void DrawChina(QPainter& p, const QRectF& r)
{
    p.fillRect(r, QColor(0xde, 0x29, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xde, 0x00));
    // At a height of 20 one unit is one pixel. Positions count from the upper left corner, and the
    // stars use the left half only, so the width of the flag does not matter to them.
    const double u = r.height() / 20.0;  // the flag's grid unit
    p.drawPolygon(Star(QPointF(r.left() + 5 * u, r.top() + 5 * u), 3.6 * u));
    const QPointF small[4] = {{10, 2}, {12, 4}, {12, 7}, {10, 9}};
    // The rotation grows with the row: the stars at heights 2, 4, 7 and 9 are turned to -70, -50,
    // -20 and 0 degrees, and the last one points right.
    for (const QPointF& s : small)
        p.drawPolygon(Star(QPointF(r.left() + s.x() * u, r.top() + s.y() * u), 1.3 * u, -90 + s.y() * 10));
}

void DrawSouthKorea(QPainter& p, const QRectF& r)
{
    p.fillRect(r, Qt::white);
    const QColor red(0xcd, 0x2e, 0x3a);
    const QColor blue(0x00, 0x47, 0xa0);
    const double radius = r.height() * 0.25;
    const QPointF c = r.center();
    p.setPen(Qt::NoPen);
    // Upper half red, lower half blue, with the two small discs that make the wave.
    p.setBrush(red);
    // Pie angles are sixteenths of a degree, anticlockwise from the right: the first half turn is
    // the upper half, the second the lower.
    p.drawPie(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 0, 180 * 16);
    p.setBrush(blue);
    p.drawPie(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 180 * 16, 180 * 16);
    p.setBrush(red);
    // The small discs have to come after both halves. The red one on the left reaches down into
    // the blue, the blue one on the right up into the red.
    p.drawEllipse(QPointF(c.x() - radius / 2, c.y()), radius / 2, radius / 2);
    p.setBrush(blue);
    p.drawEllipse(QPointF(c.x() + radius / 2, c.y()), radius / 2, radius / 2);
    // The four trigrams, three short black bars each, across the diagonals.
    p.setPen(QPen(Qt::black, 1.0));
    // The trigrams are centred 8.4 to the side and 6 above or below the middle of a 28x20 flag.
    const double dx = r.width() * 0.3;
    const double dy = r.height() * 0.3;
    const QPointF corners[4] = {{-dx, -dy}, {dx, -dy}, {-dx, dy}, {dx, dy}};
    for (const QPointF& corner : corners) {
        const QPointF at = c + corner;
        // Direction along the diagonal and across it.
        const double len = qSqrt(corner.x() * corner.x() + corner.y() * corner.y());
        // Dividing by the length gives a step of one pixel, here (0.81, 0.58) for the lower right
        // corner. Swapping the parts and negating one gives the direction at right angles to it.
        const QPointF along(corner.x() / len, corner.y() / len);
        const QPointF across(-along.y(), along.x());
        // The bars sit 1.6 pixels before, at and after the corner point, and each is 4.4 long.
        for (int i = -1; i <= 1; ++i) {
            const QPointF mid = at + along * (i * 1.6);
            p.drawLine(mid - across * 2.2, mid + across * 2.2);
        }
    }
}

void DrawJapan(QPainter& p, const QRectF& r)
{
    p.fillRect(r, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xbc, 0x00, 0x2d));
    // A disc 12 across in a flag 20 high.
    const double radius = r.height() * 0.3;
    p.drawEllipse(r.center(), radius, radius);
}

void DrawGreece(QPainter& p, const QRectF& r)
{
    const QColor blue(0x0d, 0x5e, 0xaf);
    // Nine stripes that begin and end with blue, as the even numbers are blue.
    QList<QColor> stripes;
    for (int i = 0; i < 9; ++i)
        stripes << (i % 2 == 0 ? blue : QColor(Qt::white));
    FillBands(p, r, stripes, false);
    const double stripe = r.height() / 9.0;
    // The square covers the left part of the upper five stripes, 11.1 pixels at a height of 20. It
    // is painted blue first to hide the stripes; the white arms then fill the third fifth in both
    // directions.
    const QRectF canton(r.left(), r.top(), stripe * 5, stripe * 5);
    p.fillRect(canton, blue);
    p.fillRect(QRectF(canton.left(), canton.top() + stripe * 2, canton.width(), stripe), Qt::white);
    p.fillRect(QRectF(canton.left() + stripe * 2, canton.top(), stripe, canton.height()), Qt::white);
}

// Takes the whole tile, not the smaller flag area. The offsets are pixels meant for a 32x32 tile
// and do not scale with it.
void DrawFolder(QPainter& p, const QRectF& tile)
{
    const QColor outline(0xb0, 0x7d, 0x1a);
    p.setPen(QPen(outline, 1.0));
    // The back with its tab.
    QPainterPath back;
    back.moveTo(tile.left() + 3, tile.top() + 9);
    back.lineTo(tile.left() + 3, tile.top() + 6);
    back.lineTo(tile.left() + 12, tile.top() + 6);
    back.lineTo(tile.left() + 15, tile.top() + 9);
    back.lineTo(tile.right() - 3, tile.top() + 9);
    back.lineTo(tile.right() - 3, tile.bottom() - 5);
    back.lineTo(tile.left() + 3, tile.bottom() - 5);
    back.closeSubpath();
    p.setBrush(QColor(0xe0, 0xa8, 0x30));
    p.drawPath(back);
    // The front flap, slanted.
    QPainterPath front;
    front.moveTo(tile.left() + 6, tile.top() + 13);
    // Half a pixel from the edge keeps the one pixel wide outline inside the tile. The bottom edge
    // is shorter on the right, which gives the slant.
    front.lineTo(tile.right() - 0.5, tile.top() + 13);
    front.lineTo(tile.right() - 3, tile.bottom() - 5);
    front.lineTo(tile.left() + 3, tile.bottom() - 5);
    front.closeSubpath();
    p.setBrush(QColor(0xf7, 0xc9, 0x4a));
    p.drawPath(front);
}

// The place of a flag in this list is its tile number, so a flag put in or moved changes the icon
// shown for a number.
QImage IconSheet()
{
    using Painter = std::function<void(QPainter&, const QRectF&)>;
    const QList<Painter> flags = {DrawUnitedKingdom, DrawFrance, DrawGermany, DrawNetherlands, DrawSpain,
                                  DrawItaly,         DrawBrazil, DrawCzechRepublic, DrawPoland, DrawRussia,
                                  DrawChina,         DrawSouthKorea, DrawJapan, DrawGreece};
    QImage sheet = NewImage(TileSize * SheetColumns, TileSize * SheetRows);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < flags.size(); ++i) {
        // Whole-number division gives the row: flag 13 lies in column 3 of row 1, at (96, 32), and
        // its picture starts at (98, 38).
        const QPointF origin((i % SheetColumns) * TileSize, (i / SheetColumns) * TileSize);
        const QRectF flag = FlagRect.translated(origin);
        // Clip, pen and brush of one flag must not carry over to the next. The edge below is drawn
        // after restore(), free of the flag's clip.
        p.save();
        p.setClipRect(flag);
        flags[i](p, flag);
        p.restore();
        // A thin dark edge keeps white parts visible on light and dark backgrounds.
        p.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
        p.setBrush(Qt::NoBrush);
        // A line one pixel wide is centred on its path, so moving it in by 0.5 puts it exactly on
        // the outermost pixels of the flag.
        p.drawRect(flag.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The folder follows the last flag. With 14 flags it is tile 14, in column 4 of row 1, and a
    // further flag would push it on.
    const int folder = flags.size();
    DrawFolder(p, QRectF((folder % SheetColumns) * TileSize, (folder / SheetColumns) * TileSize, TileSize, TileSize));
    return sheet;
}

// Indicator pictures: 20x20, light outline on a dark box, a green fill when checked.
constexpr int IndicatorSize = 20;
const QColor IndicatorOutline(0xe6, 0xe6, 0xe6);
const QColor IndicatorInside(0x33, 0x33, 0x33);
const QColor IndicatorAccent(0x2f, 0x9e, 0x44);

QImage CheckBox(bool checked)
{
    QImage image = NewImage(IndicatorSize, IndicatorSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(IndicatorOutline, 1.6));
    p.setBrush(checked ? IndicatorAccent : IndicatorInside);
    // The box is set in by 1.5, so its 1.6 wide outline, 0.8 to each side, stays inside the
    // picture.
    p.drawRoundedRect(QRectF(1.5, 1.5, IndicatorSize - 3, IndicatorSize - 3), 3, 3);
    if (checked) {
        QPen tick(Qt::white, 2.4);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        QPolygonF mark;
        // Pixel positions for a 20x20 picture; they do not follow IndicatorSize.
        mark << QPointF(5, 10.5) << QPointF(8.5, 14) << QPointF(15, 6.5);
        p.drawPolyline(mark);
    }
    return image;
}

// Unlike the check box, a checked radio button keeps its dark inside and gets a green dot in the
// middle.
QImage Radio(bool checked)
{
    QImage image = NewImage(IndicatorSize, IndicatorSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(IndicatorSize / 2.0, IndicatorSize / 2.0);
    p.setPen(QPen(IndicatorOutline, 1.6));
    p.setBrush(IndicatorInside);
    // Radius 8.5 and half the outline reach 9.3, inside the 10 available.
    p.drawEllipse(centre, IndicatorSize / 2.0 - 1.5, IndicatorSize / 2.0 - 1.5);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(IndicatorAccent);
        p.drawEllipse(centre, 5.0, 5.0);
    }
    return image;
}

// A globe with a red prohibition sign over its lower right part.
QImage NoInternet()
{
    constexpr int size = 64;
    QImage image = NewImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The globe spans 4 to 52 in both directions and the sign 31 to 61, so both fit into 64 pixels
    // and overlap at the lower right.
    const QPointF globe(28, 28);
    const double radius = 24;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x74, 0xc0));
    p.drawEllipse(globe, radius, radius);
    p.setPen(QPen(QColor(0xdd, 0xee, 0xff), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(globe, radius * 0.45, radius);
    p.drawLine(QPointF(globe.x(), globe.y() - radius), QPointF(globe.x(), globe.y() + radius));
    p.drawLine(QPointF(globe.x() - radius, globe.y()), QPointF(globe.x() + radius, globe.y()));
    for (double f : {-0.55, 0.55}) {
        const double y = globe.y() + radius * f;
        // Half the width of the circle at this height: for 0.55 the line lies 13.2 from the middle
        // and reaches 20 to each side, just to the edge.
        const double half = radius * qSqrt(1 - f * f);
        p.drawLine(QPointF(globe.x() - half, y), QPointF(globe.x() + half, y));
    }
    // The rim is drawn last, over the ends of the grid lines.
    p.setPen(QPen(QColor(0x1b, 0x4f, 0x8a), 2.0));
    p.drawEllipse(globe, radius, radius);

    const QPointF sign(46, 46);
    const double signRadius = 15;
    p.setPen(Qt::NoPen);
    // A white disc hides the globe beneath the sign, so the red stands out from the blue.
    p.setBrush(Qt::white);
    p.drawEllipse(sign, signRadius, signRadius);
    const QColor red(0xd3, 0x20, 0x20);
    p.setPen(QPen(red, 4.0));
    p.setBrush(Qt::NoBrush);
    // The ring is 4 wide around a radius of 12.5 and so covers 10.5 to 14.5, which leaves a thin
    // white border.
    p.drawEllipse(sign, signRadius - 2.5, signRadius - 2.5);
    // 0.7071 is the sine and cosine of 45 degrees, so both ends of the bar, 8.84 from the centre
    // each way, lie in the middle of the ring.
    const double d = (signRadius - 2.5) * 0.7071;
    p.drawLine(QPointF(sign.x() - d, sign.y() - d), QPointF(sign.x() + d, sign.y() + d));
    return image;
}

// Reports a failure on the error stream and returns false instead of ending the program. Standard
// output gets only the paths that were written, one to a line.
bool Save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Has to be set before the application object is made, which picks the platform plugin. With
    // offscreen the tool runs without a display; a value that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // Only the first argument counts. The default is relative, so it depends on where the tool is
    // started.
    const QString target = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/Images");
    QDir dir(target);
    // mkpath also creates missing parent folders.
    if (!dir.exists() && !QDir().mkpath(target)) {
        QTextStream(stderr) << "cannot create " << target << '\n';
        return 1;
    }

    // &= evaluates its right side even when ok is already false, so one failed picture does not
    // keep the others from being written. The exit code is 1 if any of them failed.
    bool ok = true;
    ok &= Save(CheckBox(false), dir, QStringLiteral("CheckBoxUncheck.png"));
    ok &= Save(CheckBox(true), dir, QStringLiteral("CheckBoxChecked.png"));
    ok &= Save(Radio(false), dir, QStringLiteral("RadioUncheck.png"));
    ok &= Save(Radio(true), dir, QStringLiteral("RadioChecked.png"));
    ok &= Save(NoInternet(), dir, QStringLiteral("NoInternet.png"));
    ok &= Save(IconSheet(), dir, QStringLiteral("Icons_32x32.png"));
    return ok ? 0 : 1;
}
