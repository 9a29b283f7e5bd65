/*
 * Turns a named colour list held in the program's resources into the look of the whole
 * application. ApplyStyleByName reads the list into a hash with ReadStyleColors and, if that holds
 * a colour, builds a proxy style over Fusion from it and installs the style and its palette. From
 * then on Qt calls the style back: polish prepares widgets, and the draw functions paint buttons,
 * fields, combo boxes and progress bars. These look up colours by key in the one hash copied at
 * construction, with a fallback for a missing key, so a partial list still gives a complete look.
 */
#include "wizard/uStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

// Q_INIT_RESOURCE must be used outside any namespace, so this function has to stay at global
// scope. The linker may otherwise drop the resource registration of a static library, and
// ":/styles/" would then not open.
void BvdInitResources() {
    static bool done = false;
    if (done) return;
    done = true;
    Q_INIT_RESOURCE(resources);
}

// Trimming also removes the carriage return of a CRLF file. For "accent = #ff8000" the '=' is at
// index 7: the key is the trimmed left part, "accent", and the value the trimmed rest. A key given
// twice keeps its last valid colour.
QHash<QString, QColor> ReadStyleColors(const QString& name) {
    BvdInitResources();
    QHash<QString, QColor> colors;
    if (name.isEmpty()) return colors;
    QFile f(":/styles/" + name + ".style");
    if (!f.open(QIODevice::ReadOnly)) return colors;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype eq = line.indexOf('=');
        // Drops both a line without '=' (-1) and one with nothing before it (0).
        if (eq <= 0) continue;
        const QColor c = QColor::fromString(line.mid(eq + 1).trimmed());
        if (c.isValid()) colors.insert(line.left(eq).trimmed(), c);
    }
    return colors;
}

namespace {

// Fusion in the style's colours, with flat rounded buttons and fields. A proxy style rather than a
// style sheet: a sheet is matched against every widget of every page when the window is first
// shown, which made up most of the wizard's start-up time after the fonts.
class TCarbonStyle : public QProxyStyle {
public:
    explicit TCarbonStyle(const QHash<QString, QColor>& colors)
        : QProxyStyle(QStyleFactory::create("Fusion")), c_(colors) {}

    // Fallbacks are chained, so a short list stays coherent: without "selection" the highlight
    // takes "accent", and without "link" the links take the highlight. Shades are derived from the
    // base colours: the default window grey of 43 per channel gives fields of about 33 (darker by
    // 1.3) and buttons of about 56 (lighter by 1.3).
    QPalette standardPalette() const override {
        QPalette p;
        const QColor window = col("window", QColor(0x2b, 0x2b, 0x2b));
        const QColor text = col("text", Qt::white);
        const QColor field = col("field", window.darker(130));
        const QColor fieldText = col("field-text", text);
        const QColor button = col("button", window.lighter(130));
        const QColor selection = col("selection", col("accent", Qt::darkRed));
        const QColor selectedText = col("selected-text", Qt::white);
        const QColor disabled = col("disabled-text", Qt::gray);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, field);
        p.setColor(QPalette::AlternateBase, button);
        p.setColor(QPalette::Text, fieldText);
        p.setColor(QPalette::PlaceholderText, disabled);
        p.setColor(QPalette::Button, button);
        p.setColor(QPalette::ButtonText, fieldText);
        p.setColor(QPalette::BrightText, selectedText);
        p.setColor(QPalette::Highlight, selection);
        p.setColor(QPalette::HighlightedText, selectedText);
        p.setColor(QPalette::ToolTipBase, field);
        p.setColor(QPalette::ToolTipText, fieldText);
        p.setColor(QPalette::Link, col("link", selection));
        p.setColor(QPalette::LinkVisited, col("link", selection));
        p.setColor(QPalette::Light, button.lighter(150));
        p.setColor(QPalette::Midlight, button.lighter(125));
        p.setColor(QPalette::Mid, button.darker(120));
        p.setColor(QPalette::Dark, window.darker(150));
        p.setColor(QPalette::Shadow, Qt::black);
        // The setColor calls above fill every colour group, the disabled one included, so these
        // overrides must come after them.
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, r, disabled);
        p.setColor(QPalette::Disabled, QPalette::Highlight, button);
        return p;
    }

    // Discards whatever palette comes in, so no colour of an earlier look is mixed with this one.
    void polish(QPalette& p) override { p = standardPalette(); }

    // WA_Hover makes Qt repaint the widget when the mouse enters or leaves; without it the hover
    // colours chosen in drawPrimitive could appear late or not at all. The object names compared
    // here must match those set on the widgets.
    void polish(QWidget* w) override {
        QProxyStyle::polish(w);
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) w->setAttribute(Qt::WA_Hover);
        // The main window's button bar and its two coloured labels.
        const QString n = w->objectName();
        if (n == "Panel2") {
            setRole(w, QPalette::Window, col("bar", col("window", Qt::black)));
            w->setAutoFillBackground(true);
            w->installEventFilter(this);  // its top border
        } else if (n == "lbLog") {
            setRole(w, QPalette::WindowText, col("link", Qt::yellow));
        } else if (n == "lbMsgFim") {
            setRole(w, QPalette::WindowText, col("selected-text", Qt::white));
        }
    }

    void unpolish(QWidget* w) override {
        w->removeEventFilter(this);
        QProxyStyle::unpolish(w);
    }

    // The widget's automatic background is already filled when the Paint event arrives, so the
    // line lands on top of it. The painter ends with this block, before the event goes on to the
    // widget, because two painters must not be active on one widget.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->objectName() == "Panel2") {
            auto* w = static_cast<QWidget*>(o);
            QPainter p(w);
            p.setPen(col("bar-border", col("button-border", Qt::gray)));
            p.drawLine(0, 0, w->width() - 1, 0);
        }
        return QProxyStyle::eventFilter(o, e);
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        const bool enabled = opt->state & State_Enabled;
        const bool hot = enabled && (opt->state & State_MouseOver);
        const bool focus = enabled && (opt->state & State_HasFocus);
        switch (pe) {
        case PE_PanelButtonCommand:
        case PE_PanelButtonTool: {
            const bool down = opt->state & (State_Sunken | State_On);
            // Pressed or checked wins over hover, and a disabled button is never hot.
            const QColor fill = down ? col("accent", Qt::darkRed)
                                : hot ? col("button-hover", col("button", Qt::darkGray))
                                      : col("button", Qt::darkGray);
            box(p, opt->rect, fill, (hot || focus || down) ? col("accent", Qt::darkRed) : col("button-border", Qt::gray),
                3);
            return;
        }
        case PE_PanelLineEdit: {
            const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(opt);
            // A frameless field has line width 0 and gets a plain fill, so no second border
            // appears inside a widget that draws its own.
            if (f && f->lineWidth > 0)
                box(p, opt->rect, opt->palette.color(QPalette::Base), fieldBorder(focus), 2);
            else
                p->fillRect(opt->rect, opt->palette.color(QPalette::Base));
            return;
        }
        case PE_FrameLineEdit:
            // Filled transparent, so that what is already painted inside the frame stays visible.
            box(p, opt->rect, Qt::transparent, fieldBorder(focus), 2);
            return;
        case PE_FrameFocusRect:
            return;  // focus shows as the accent-coloured border
        default:
            QProxyStyle::drawPrimitive(pe, opt, p, w);
        }
    }

    // Replaces Fusion's combo box drawing with a box, a separator line and the arrow; the other
    // complex controls go to the base.
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override {
        const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(opt);
        if (cc != CC_ComboBox || !cb) return QProxyStyle::drawComplexControl(cc, opt, p, w);
        const bool enabled = opt->state & State_Enabled;
        const bool active = enabled && (opt->state & (State_HasFocus | State_MouseOver));
        box(p, opt->rect, opt->palette.color(QPalette::Base), fieldBorder(active), 2);
        const QRect arrow = subControlRect(CC_ComboBox, cb, SC_ComboBoxArrow, w);
        p->save();
        p->setPen(col("field-border", Qt::gray));
        p->drawLine(arrow.topLeft(), arrow.bottomLeft());
        p->restore();
        // A copy, since the option is const. The arrow's area loses 3 pixels on the left and 2 on
        // the right: 20 wide becomes 15.
        QStyleOption a(*opt);
        a.rect = arrow.adjusted(3, 0, -2, 0);
        a.state &= ~State_MouseOver;
        QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, &a, p, w);
    }

    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
        if (ce == CE_ProgressBarContents) {
            if (const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(opt)) {
                QStyleOptionProgressBar o(*pb);
                // Bars take the accent even where the list gives text selection a different
                // colour.
                o.palette.setColor(QPalette::Highlight, col("accent", Qt::darkRed));
                return QProxyStyle::drawControl(ce, &o, p, w);
            }
        }
        QProxyStyle::drawControl(ce, opt, p, w);
    }

private:
    QColor col(const char* key, const QColor& fallback) const { return c_.value(QLatin1String(key), fallback); }
    QColor fieldBorder(bool active) const {
        return active ? col("accent", Qt::darkRed) : col("field-border", Qt::gray);
    }
    // Changes one role in all colour groups, so the colour also holds while the widget is
    // disabled.
    static void setRole(QWidget* w, QPalette::ColorRole role, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(role, c);
        w->setPalette(p);
    }
    // The half-pixel inset centres the one-pixel border on pixel centres, which keeps straight
    // edges sharp under antialiasing: a width of 100 from 0 is outlined from 0.5 to 99.5.
    static void box(QPainter* p, const QRect& r, const QColor& fill, const QColor& border, qreal radius) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(border);
        p->setBrush(fill);
        p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p->restore();
    }

    QHash<QString, QColor> c_;
};

}  // namespace

// The cast also fails for an application object without widgets support. Both checks come before
// anything is changed.
bool ApplyStyleByName(const QString& name) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return false;
    const QHash<QString, QColor> colors = ReadStyleColors(name);
    if (colors.isEmpty()) return false;
    auto* style = new TCarbonStyle(colors);
    QApplication::setStyle(style);  // the application owns it
    QApplication::setPalette(style->standardPalette());
    return true;
}
