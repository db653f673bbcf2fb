// Draws the application's raster pictures (logo, rail and tool buttons, banner,
// placeholders, reply frame, bubble arrows) into assets/images/, and the account server's
// three built-in avatars into server/assets/. Run scripts/pictures/build.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

namespace {

// Paints each picture with QPainter on an in-memory QImage and writes it below one root folder.
// The drawing functions take a surface from canvas(), paint from back to front, end the painter
// and hand the image to save() or saveAt(), which create the folder and abort the program if the
// file can't be written. They share the palette here and g_root, which main() must set before the
// first of them runs. The pictures don't depend on one another, so the order of the calls in
// main() is free.
const QColor Pink(255, 137, 161);
const QColor PinkDeep(240, 98, 146);
const QColor PinkLight(255, 187, 205);
const QColor Slate(74, 91, 111);
const QColor Ink(90, 90, 125);
QString g_root;

// A new QImage holds undefined pixels, so the fill is needed even where the drawing covers most of
// it. Pass `transparent` as false for pictures stored as JPEG, which has no alpha channel.
QImage canvas(int w, int h, bool transparent = true)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(transparent ? Qt::transparent : Qt::white);
    return image;
}

/// `relative` is taken from the repository's root.
void saveAt(const QImage &image, const QString &relative, int quality = -1)
{
    const QString path = g_root + QLatin1Char('/') + relative;
    // Drops the last path component and creates the rest: "<root>/server/assets/NoneAvatar.jpg"
    // gives "<root>/server/assets".
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    // With no format given, Qt picks the encoder from the file suffix, so the suffix in the name
    // decides the format. A quality of -1 means the encoder's default.
    if (!image.save(path, nullptr, quality))
        qFatal("cannot write %s", qPrintable(path));
}

// Like saveAt(), but `relative` starts below assets/images/: "icon/wren.png" ends up in
// "<root>/assets/images/icon/wren.png".
void save(const QImage &image, const QString &relative, int quality = -1)
{
    const QString path = g_root + QStringLiteral("/assets/images/") + relative;
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    if (!image.save(path, nullptr, quality))
        qFatal("cannot write %s", qPrintable(path));
}

/// The wren: round body, raised tail, small beak; drawn in a box of `size` at `origin`.
QPainterPath wrenBody(QPointF o, double s)
{
    // Maps fractions of the box to pixels, so the bird scales with `s` alone. With the origin at
    // (22, 22) and s = 212, p(0.5, 0.5) is (128, 128), the centre of the 256-pixel icon.
    const auto p = [o, s](double x, double y) { return QPointF(o.x() + x * s, o.y() + y * s); };
    QPainterPath body;
    body.addEllipse(QRectF(p(0.18, 0.38), QSizeF(0.56 * s, 0.42 * s)));
    QPainterPath head;
    head.addEllipse(QRectF(p(0.52, 0.24), QSizeF(0.3 * s, 0.3 * s)));
    QPainterPath tail;
    // Both ends of the tail's outline lie inside the body's ellipse, so the union leaves no gap at
    // the root.
    tail.moveTo(p(0.30, 0.52));
    tail.cubicTo(p(0.20, 0.40), p(0.12, 0.28), p(0.10, 0.14));
    tail.cubicTo(p(0.18, 0.14), p(0.26, 0.22), p(0.38, 0.44));
    tail.closeSubpath();
    QPainterPath legs;
    // The legs start at 0.76, above the body's lower edge, so that they join it.
    legs.addRoundedRect(QRectF(p(0.42, 0.76), QSizeF(0.035 * s, 0.1 * s)), 0.02 * s, 0.02 * s);
    legs.addRoundedRect(QRectF(p(0.52, 0.76), QSizeF(0.035 * s, 0.1 * s)), 0.02 * s, 0.02 * s);
    // The parts are merged into one outline. Merely added to one path, their overlaps would become
    // holes under the default odd-even fill; drawn one by one, a translucent body colour, as in
    // the banner, would show darker or denser overlaps.
    return body.united(head).united(tail).united(legs);
}

// Paints the silhouette in `body` and puts the eye and wing on it in `detail`; the beak has a
// fixed colour. The painter is left without a pen and with the wing's brush, so callers must set
// both again before they draw text or lines.
void drawWren(QPainter &g, QPointF o, double s, const QColor &body, const QColor &detail)
{
    const auto p = [o, s](double x, double y) { return QPointF(o.x() + x * s, o.y() + y * s); };
    g.setPen(Qt::NoPen);
    g.setBrush(body);
    g.drawPath(wrenBody(o, s));
    // Beak.
    QPainterPath beak;
    // The beak's two base corners lie inside the head's circle, so no gap shows between them.
    beak.moveTo(p(0.80, 0.34));
    beak.lineTo(p(0.93, 0.385));
    beak.lineTo(p(0.80, 0.42));
    beak.closeSubpath();
    g.setBrush(QColor(255, 196, 87));
    g.drawPath(beak);
    // Eye and wing.
    g.setBrush(detail);
    g.drawEllipse(p(0.715, 0.36), 0.028 * s, 0.028 * s);
    QPainterPath wing;
    wing.moveTo(p(0.36, 0.54));
    wing.cubicTo(p(0.44, 0.47), p(0.58, 0.50), p(0.62, 0.60));
    wing.cubicTo(p(0.54, 0.66), p(0.42, 0.64), p(0.36, 0.54));
    // A copy, since only the wing is translucent: alpha 110 of 255 lets the body colour through,
    // while the eye keeps the full colour.
    QColor w = detail;
    w.setAlpha(110);
    g.setBrush(w);
    g.drawPath(wing);
}

// The gradient runs from the top left corner to the bottom right. The pen stays off and the
// gradient stays set as the brush afterwards.
void roundedGradientSquare(QPainter &g, QRectF r, double radius, QColor a, QColor b)
{
    QLinearGradient grad(r.topLeft(), r.bottomRight());
    grad.setColorAt(0, a);
    grad.setColorAt(1, b);
    g.setPen(Qt::NoPen);
    g.setBrush(grad);
    g.drawRoundedRect(r, radius, radius);
}

// Sized in pixels, not points, so the text fits its rectangle whatever the screen's resolution. If
// this family isn't installed, Qt substitutes another and the lettering in the pictures changes.
QFont font(int pixelSize, int weight = QFont::Bold)
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

void appIcon()
{
    QImage image = canvas(256, 256);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    roundedGradientSquare(g, QRectF(8, 8, 240, 240), 60, QColor(255, 160, 182), PinkDeep);
    drawWren(g, QPointF(22, 22), 212, Qt::white, PinkDeep);
    // Ended by hand, because the painter would otherwise stay active on the image until the
    // function returns, which is after the save.
    g.end();
    save(image, QStringLiteral("icon/wren.png"));
}

void startLogo()
{
    QImage image = canvas(600, 600);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    // The gradient and the ellipse share centre and radius, and the colour reaches alpha 0 at that
    // radius, so the glow fades out without a visible rim.
    QRadialGradient halo(QPointF(300, 250), 230);
    halo.setColorAt(0, QColor(255, 187, 205, 150));
    halo.setColorAt(1, QColor(255, 187, 205, 0));
    g.setPen(Qt::NoPen);
    g.setBrush(halo);
    g.drawEllipse(QPointF(300, 250), 230, 230);
    roundedGradientSquare(g, QRectF(150, 90, 300, 300), 80, QColor(255, 160, 182), PinkDeep);
    // The 260-pixel box sits 20 pixels inside the 300-pixel square on each side: 170 to 430 within
    // 150 to 450 across, and 110 to 370 within 90 to 390 down.
    drawWren(g, QPointF(170, 110), 260, Qt::white, PinkDeep);
    // Text is drawn with the pen, which drawWren() left switched off.
    g.setPen(PinkDeep);
    g.setFont(font(64, QFont::Black));
    g.drawText(QRectF(0, 420, 600, 90), Qt::AlignCenter, QStringLiteral("Wrenlet-AI"));
    g.setPen(QColor(150, 120, 140));
    g.setFont(font(28, QFont::Normal));
    g.drawText(QRectF(0, 505, 600, 50), Qt::AlignCenter, QStringLiteral("老师，欢迎回来"));
    g.end();
    save(image, QStringLiteral("icon/start_logo.png"));
}

// Two white glyphs on transparent 96-pixel squares. They have no backing of their own, so they
// only show on a darker or coloured surface.
void railButtons()
{
    {
        QImage image = canvas(96, 96);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::white);
        g.drawEllipse(QPointF(48, 32), 18, 18);
        QPainterPath shoulders;
        // The control points mirror each other about x = 48, for example 14 and 82 or 30 and 66.
        // Move them in pairs to keep the figure symmetrical.
        shoulders.moveTo(14, 86);
        shoulders.cubicTo(16, 62, 30, 54, 48, 54);
        shoulders.cubicTo(66, 54, 80, 62, 82, 86);
        shoulders.closeSubpath();
        g.drawPath(shoulders);
        g.end();
        save(image, QStringLiteral("icon/home_person.png"));
    }
    {
        QImage image = canvas(96, 96);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::white);
        // The settings entry of the rail: a gear.
        QPainterPath gear;
        gear.addEllipse(QPointF(48, 48), 30, 30);
        for (int i = 0; i < 8; ++i) {
            QPainterPath tooth;
            // The tooth is drawn around the origin, pointing up, from radius 24 to 44. The disc's
            // radius is 30, so 6 pixels overlap and the union is seamless.
            tooth.addRoundedRect(QRectF(-8, -44, 16, 20), 4, 4);
            // The transform called last acts on the points first: the tooth turns about the origin
            // and is then moved to the centre. For i = 2 the angle is 90 degrees, and the outer
            // point (0, -44) becomes (44, 0), then (92, 48). Swapping the calls would throw the
            // teeth off the gear.
            gear = gear.united(QTransform().translate(48, 48).rotate(i * 45).map(tooth));
        }
        QPainterPath hole;
        hole.addEllipse(QPointF(48, 48), 13, 13);
        // The hole is cut from the path, not painted over, so the background shows through it.
        g.drawPath(gear.subtracted(hole));
        g.end();
        save(image, QStringLiteral("icon/home_mes.png"));
    }
}

void banner()
{
    const int w = 1200, h = 420;
    QImage image = canvas(w, h, false);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor(255, 176, 196));
    sky.setColorAt(0.55, QColor(226, 186, 244));
    sky.setColorAt(1, QColor(170, 206, 255));
    g.fillRect(image.rect(), sky);
    // A fixed seed, so that running the program again draws the same circles. They all draw from
    // one sequence, so an extra call in the loop changes the circles after it.
    QRandomGenerator rng(20240601);
    g.setPen(Qt::NoPen);
    for (int i = 0; i < 26; ++i) {
        // bounded(60) yields 0 to 59, so radii run from 14 to 73; in the same way the alpha below
        // runs from 18 to 57.
        const double r = 14 + rng.bounded(60);
        g.setBrush(QColor(255, 255, 255, 18 + rng.bounded(40)));
        g.drawEllipse(QPointF(rng.bounded(w), rng.bounded(h)), r, r);
    }
    // Soft hills.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hill;
        // The base lines lie at 270, 315 and 360, so each later layer is lower and nearer. Its
        // alpha also rises, from 60 through 95 to 130.
        const double base = h - 150 + layer * 45;
        hill.moveTo(0, base);
        // The width of 1200 is a multiple of the step, so the last point falls exactly on the
        // right edge. A width that isn't would leave a slanted end there. The divisor and the
        // phase differ by layer, which keeps the crests from lining up.
        for (int x = 0; x <= w; x += 20)
            hill.lineTo(x, base + 28 * std::sin(x / (180.0 + layer * 60) + layer * 1.7));
        hill.lineTo(w, h);
        hill.lineTo(0, h);
        hill.closeSubpath();
        g.setBrush(QColor(255, 255, 255, 60 + layer * 35));
        g.drawPath(hill);
    }
    // Two small birds in flight.
    g.setPen(QPen(QColor(255, 255, 255, 220), 5, Qt::SolidLine, Qt::RoundCap));
    // Without this, the hill's brush would fill the area under the wings.
    g.setBrush(Qt::NoBrush);
    for (const QPointF c : { QPointF(930, 90), QPointF(1010, 140) }) {
        QPainterPath flight;
        // Two arcs meet at `c`, each 26 pixels wide, with the control points above the line to
        // bend them upwards.
        flight.moveTo(c + QPointF(-26, 0));
        flight.quadTo(c + QPointF(-12, -16), c);
        flight.quadTo(c + QPointF(12, -16), c + QPointF(26, 0));
        g.drawPath(flight);
    }
    drawWren(g, QPointF(760, 70), 190, QColor(255, 255, 255, 235), PinkDeep);
    g.setPen(Qt::white);
    g.setFont(font(64, QFont::Black));
    g.drawText(
        QRectF(70, 70, 700, 90), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Wrenlet-AI"));
    g.setFont(font(30, QFont::Medium));
    g.drawText(QRectF(74, 160, 700, 50), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("与学生们的每一次对话，都值得被记住"));
    g.end();
    save(image, QStringLiteral("icon/banner.jpg"), 90);
}

void placeholders()
{
    {
        QImage image = canvas(256, 256);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        // The plate's colour returns in the crack below; change the two together.
        g.setBrush(QColor(236, 238, 242));
        g.drawRoundedRect(QRectF(8, 8, 240, 240), 28, 28);
        const QColor grey(160, 166, 178);
        g.setPen(QPen(grey, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(Qt::NoBrush);
        g.drawRoundedRect(QRectF(52, 64, 152, 124), 16, 16);
        g.setPen(Qt::NoPen);
        g.setBrush(grey);
        g.drawEllipse(QPointF(96, 104), 14, 14);
        QPainterPath hills;
        hills.moveTo(62, 178);
        hills.lineTo(110, 132);
        hills.lineTo(140, 160);
        hills.lineTo(162, 140);
        hills.lineTo(194, 178);
        hills.closeSubpath();
        g.drawPath(hills);
        // The crack across the picture.
        g.setPen(QPen(QColor(236, 238, 242), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Drawn last and in the plate's colour, so it looks like a gap. It runs from y = 50 to
        // 200, past the frame's 64 to 188, and so cuts both the upper and the lower edge.
        g.drawPolyline(QPolygonF(
            { QPointF(150, 50), QPointF(126, 100), QPointF(146, 124), QPointF(118, 200) }));
        g.end();
        save(image, QStringLiteral("icon/IMAGELOST.png"));
    }
    {
        QImage image = canvas(160, 160, false);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        g.fillRect(image.rect(), QColor(246, 241, 244));
        g.setPen(QPen(PinkLight.darker(115), 4, Qt::DashLine, Qt::RoundCap));
        g.setBrush(Qt::NoBrush);
        g.drawRoundedRect(QRectF(12, 12, 136, 136), 20, 20);
        g.setPen(QPen(Pink, 8, Qt::SolidLine, Qt::RoundCap));
        // The two strokes are 44 pixels long and cross at (80, 68), leaving the space below for
        // the caption.
        g.drawLine(QPointF(80, 46), QPointF(80, 90));
        g.drawLine(QPointF(58, 68), QPointF(102, 68));
        g.setPen(QColor(150, 120, 140));
        g.setFont(font(22, QFont::Medium));
        g.drawText(QRectF(0, 98, 160, 36), Qt::AlignCenter, QStringLiteral("上传头像"));
        g.end();
        save(image, QStringLiteral("icon/DISUPLOAD.jpg"), 92);
    }
}

// Draws the shared gradient tile, then lets `glyph` paint on it. The callback starts with a white
// 7-pixel round pen and no brush, and may change both since nothing is drawn after it. It must
// leave the painter active, as end() is called here.
void toolButton(const QString &name, const std::function<void(QPainter &)> &glyph)
{
    QImage image = canvas(96, 96);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    roundedGradientSquare(g, QRectF(4, 4, 88, 88), 24, QColor(255, 160, 182), PinkDeep);
    g.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    glyph(g);
    g.end();
    save(image, QStringLiteral("chattools/") + name);
}

void toolButtons()
{
    toolButton(QStringLiteral("ai_btn.png"), [](QPainter &g) {
        g.drawRoundedRect(QRectF(24, 34, 48, 38), 10, 10);
        g.drawLine(QPointF(48, 34), QPointF(48, 22));
        // Switches from outlines to filled dots; with the wide pen still on, each dot would grow
        // by 3.5 pixels all round.
        g.setPen(Qt::NoPen);
        g.setBrush(Qt::white);
        g.drawEllipse(QPointF(48, 20), 5, 5);
        g.drawEllipse(QPointF(38, 52), 5, 5);
        g.drawEllipse(QPointF(58, 52), 5, 5);
    });
    toolButton(QStringLiteral("save_btn.png"), [](QPainter &g) {
        QPainterPath disk;
        disk.moveTo(24, 22);
        disk.lineTo(62, 22);
        disk.lineTo(74, 34);
        disk.lineTo(74, 74);
        disk.lineTo(24, 74);
        disk.closeSubpath();
        g.drawPath(disk);
        // Left open at the top, where the disk's own upper edge closes the shape.
        g.drawPolyline(
            QPolygonF({ QPointF(34, 22), QPointF(34, 38), QPointF(58, 38), QPointF(58, 22) }));
        g.drawRect(QRectF(34, 54, 30, 20));
    });
    toolButton(QStringLiteral("group_add_btn.png"), [](QPainter &g) {
        g.drawLine(QPointF(22, 30), QPointF(54, 30));
        g.drawLine(QPointF(22, 48), QPointF(54, 48));
        // Shorter than the lines above, to leave room for the plus sign, which spans 49 to 75
        // around x = 62.
        g.drawLine(QPointF(22, 66), QPointF(40, 66));
        g.drawLine(QPointF(62, 52), QPointF(62, 78));
        g.drawLine(QPointF(49, 65), QPointF(75, 65));
    });
}

// Two strips of the same width and colour, the head rounded only at the top and the tail only at
// the bottom. Their cut edges are straight, so width, corner radius and colour must stay equal in
// both.
void replyFrame()
{
    const QColor strip(226, 237, 239);
    {
        QImage image = canvas(560, 72);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        QPainterPath top;
        // Taller than the canvas: the lower corners begin to curve at y = 84, beyond the 72
        // visible rows, so the bottom edge is cut square.
        top.addRoundedRect(QRectF(0, 0, 560, 100), 16, 16);
        g.setClipRect(QRectF(0, 0, 560, 72));
        g.setPen(Qt::NoPen);
        g.setBrush(strip);
        g.drawPath(top);
        g.setBrush(QColor(74, 138, 203));
        g.drawRoundedRect(QRectF(28, 22, 8, 30), 4, 4);
        g.setPen(Ink);
        g.setFont(font(30, QFont::Bold));
        g.drawText(
            QRectF(52, 10, 300, 54), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("回复"));
        g.setPen(QPen(QColor(190, 205, 210), 2));
        g.drawLine(QPointF(24, 70), QPointF(536, 70));
        g.end();
        save(image, QStringLiteral("chattools/reply_head.png"));
    }
    {
        QImage image = canvas(560, 28);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        QPainterPath bottom;
        // The reverse of the head: starting at -40, the upper corners finish curving at -24, above
        // the canvas.
        bottom.addRoundedRect(QRectF(0, -40, 560, 68), 16, 16);
        g.setPen(Qt::NoPen);
        g.setBrush(strip);
        g.drawPath(bottom);
        g.end();
        save(image, QStringLiteral("chattools/reply_tail.png"));
    }
}

/// Bubble arrows, white (views tint them), 160 × 200 pixels drawn at scale 20.
void arrows()
{
    QImage left = canvas(160, 200);
    QPainter g(&left);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath tip;
    // The flat base lies on the right edge, from y = 20 to 180. The short middle curve rounds the
    // tip near x = 4 instead of leaving a sharp point.
    tip.moveTo(160, 20);
    tip.lineTo(160, 180);
    tip.quadTo(70, 120, 8, 96);
    tip.quadTo(0, 92, 8, 86);
    tip.quadTo(70, 62, 160, 20);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawPath(tip);
    g.end();
    // Qt writes WebP through its image formats plugin; without it the save fails and the program
    // aborts here.
    save(left, QStringLiteral("chatres/arrow_left.webp"), 100);
    // Mirrored horizontally only, so the tip keeps its height. The same image serves under two
    // names.
    const QImage right = left.mirrored(true, false);
    save(right, QStringLiteral("chatres/arrow_right.webp"), 100);
    save(right, QStringLiteral("chatres/arrow_teacher.webp"), 100);
}

/// A round-cropped avatar's square: a soft gradient field and a centred glyph.
QImage avatarField(QColor from, QColor to)
{
    // Only the background is painted here; callers open their own painter on the returned image
    // for the figure.
    QImage image = canvas(256, 256, false);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient grad(0, 0, 256, 256);
    grad.setColorAt(0, from);
    grad.setColorAt(1, to);
    g.fillRect(image.rect(), grad);
    return image;
}

// Head and shoulders are mirrored about x = 128. The head ends at y = 144 and the shoulders start
// at 156, so the shapes never overlap and a translucent colour stays even.
void personSilhouette(QPainter &g, const QColor &colour)
{
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawEllipse(QPointF(128, 100), 44, 44);
    QPainterPath shoulders;
    shoulders.moveTo(44, 236);
    shoulders.cubicTo(50, 176, 86, 156, 128, 156);
    shoulders.cubicTo(170, 156, 206, 176, 212, 236);
    shoulders.closeSubpath();
    g.drawPath(shoulders);
}

/// The account server's built-in avatars: the anonymous student, the lost student and the
/// teacher's default picture.
void serverAvatars()
{
    {
        QImage image = avatarField(QColor(205, 212, 230), QColor(160, 170, 200));
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        // At alpha 120 the figure stays faint behind the opaque question mark.
        personSilhouette(g, QColor(255, 255, 255, 120));
        g.setPen(Qt::white);
        g.setFont(font(150, QFont::Black));
        g.drawText(QRectF(0, 20, 256, 220), Qt::AlignCenter, QStringLiteral("?"));
        g.end();
        saveAt(image, QStringLiteral("server/assets/images/icon/unkown.webp"), 90);
    }
    {
        QImage image = avatarField(QColor(232, 234, 238), QColor(200, 204, 212));
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        personSilhouette(g, QColor(160, 166, 178));
        // The stroke takes the gradient's starting colour, so it looks like a cut through the
        // head.
        g.setPen(QPen(QColor(232, 234, 238), 14, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(84, 62), QPointF(172, 150));
        g.end();
        saveAt(image, QStringLiteral("server/assets/NoneAvatar.jpg"), 90);
    }
    {
        QImage image = avatarField(PinkLight, PinkDeep);
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing);
        personSilhouette(g, Qt::white);
        // The teacher's tie.
        QPainterPath tie;
        // Starts 4 pixels below the top of the shoulders, widens to 24 pixels at y = 176 and
        // narrows to 8 at the lower end.
        tie.moveTo(128, 160);
        tie.lineTo(140, 176);
        tie.lineTo(132, 222);
        tie.lineTo(124, 222);
        tie.lineTo(116, 176);
        tie.closeSubpath();
        g.setBrush(Slate);
        g.drawPath(tie);
        g.end();
        saveAt(image, QStringLiteral("server/assets/images/icon/sensei.jpg"), 90);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any picture is drawn, since fonts and text painting rely on it.
    QGuiApplication app(argc, argv);
    // Without an argument the pictures go below the current folder, so the program must then be
    // started from the repository's root.
    g_root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    appIcon();
    startLogo();
    railButtons();
    banner();
    placeholders();
    toolButtons();
    replyFrame();
    arrows();
    serverAvatars();
    return 0;
}
