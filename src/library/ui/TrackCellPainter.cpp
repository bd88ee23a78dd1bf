/*
 * Draws one table cell in layers: base colour, state tint, Qt's own text and icon, then the marks
 * a delegate asks for. The constructor lays the first three and the destructor restores the
 * painter, so the object must live exactly as long as one paint call. The cover and badge methods
 * check the column themselves, so a delegate can call them for every cell. Tool tips and the cover
 * placeholder are static and need no such object.
 */
#include "library/ui/TrackCellPainter.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

#include "library/DeckColors.h"
#include "library/LibraryManager.h"

namespace {

const QColor kUnplayableColor{80, 30, 30};
const QColor kUnplayableSelectedColor{90, 35, 35};
// An alpha of 40 out of 255 adds about 16 % white: a base grey of 42 becomes about 75.
const QColor kSelectionTint{255, 255, 255, 40};
const QColor kSeparatorColor{255, 255, 255, 15};
const QColor kPlaceholderColor{42, 42, 42};
const QColor kPlaceholderNoteColor{80, 80, 80};
const QChar kNoteCharacter{0x266B};
constexpr int kNotePixelSize = 18;
constexpr int kBadgePixelSize = 10;
constexpr int kBadgeCornerRadius = 3;
// A badge is this much wider than its letter, and the second one starts this much further
// than the first one's width, which leaves a gap of 2 px between them.
constexpr int kBadgeLetterPadding = 8;
constexpr int kBadgeGap = 2;

} // namespace

TrackCellPainter::TrackCellPainter(const QStyledItemDelegate& delegate, QPainter* painter,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
    : m_painter(painter)
    , m_index(index)
    , m_cellRect(option.rect)
    , m_font(option.font)
{
    m_painter->save();
    const bool isSelected = option.state.testFlag(QStyle::State_Selected);
    // An item without this role gives an invalid variant, which reads as false, so it counts as
    // playable.
    const bool isUnplayable = index.data(kUnplayableRole).toBool();

    // The tints below are the only selection, hover and focus marks: the style draws none.
    QStyleOptionViewItem content = option;
    content.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    content.backgroundBrush = QBrush();

    // The base comes first because the selection tint is translucent and needs a known colour
    // beneath it.
    m_painter->fillRect(m_cellRect, option.palette.base());
    if (isUnplayable) {
        // A missing track keeps its red when selected, so the operator still sees it is gone.
        m_painter->fillRect(m_cellRect, isSelected ? kUnplayableSelectedColor : kUnplayableColor);
    } else if (isSelected) {
        m_painter->fillRect(m_cellRect, kSelectionTint);
    }
    // The qualified name skips virtual dispatch. A plain paint() call would enter the delegate's
    // override again, which makes another TrackCellPainter, without end.
    delegate.QStyledItemDelegate::paint(m_painter, content, index);
}

TrackCellPainter::~TrackCellPainter()
{
    m_painter->restore();
}

void TrackCellPainter::paintCover(int placeholderBeforeCentre)
{
    if (m_index.column() != kCoverColumn) {
        return;
    }
    const int uid = m_index.data(kUidRole).toInt();
    // Stays null when the track has no cover or none could be loaded, so both cases end at the
    // placeholder.
    QPixmap cover;
    if (m_index.data(kHasCoverRole).toBool() && uid > 0) {
        // Asked on every paint: the library keeps the decoded covers in its cache.
        cover = LibraryManager::instance()->loadCoverImage(uid);
    }
    const QPoint centre = cellCentre();
    if (cover.isNull()) {
        // With the default of 16, a 40 by 36 cell at the origin has its centre at (20, 18) and the
        // square starts at (4, 2).
        const QPoint topLeft = centre - QPoint(placeholderBeforeCentre, placeholderBeforeCentre);
        paintCoverPlaceholder(m_painter, QRect(topLeft, QSize(kCoverPixels, kCoverPixels)));
        return;
    }
    // Fits the longer side to 32 px and keeps the proportions: a 600 by 300 cover becomes 32 by 16
    // and, in that same cell, is drawn from (4, 10). Smaller covers are enlarged.
    const QPixmap scaled = cover.scaled(kCoverPixels, kCoverPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_painter->drawPixmap(centre.x() - scaled.width() / 2, centre.y() - scaled.height() / 2, scaled);
}

void TrackCellPainter::paintDeckBadges(int deckARow, int deckBRow)
{
    const int row = m_index.row();
    // A model row is never negative in a valid index, so a deck row of -1 matches nothing.
    const bool onDeckA = row == deckARow;
    const bool onDeckB = row == deckBRow;
    if (m_index.column() != kDeckColumn || (!onDeckA && !onDeckB)) {
        return;
    }
    // Saved apart from the constructor's save, so the antialiasing, font and brush set here do not
    // carry over to the row separator drawn on the same painter.
    m_painter->save();
    m_painter->setRenderHint(QPainter::Antialiasing, true);
    QFont font = m_font;
    font.setPixelSize(kBadgePixelSize);
    font.setWeight(QFont::Bold);
    const QFontMetrics metrics(font);
    // The width of "A" serves both badges, so they come out equally wide.
    const int letterWidth = metrics.horizontalAdvance(QLatin1Char('A'));
    const int badgeWidth = letterWidth + kBadgeLetterPadding;
    const int badgeHeight = metrics.height() + 2;
    // With a letter 7 px wide a badge is 15 px and a pair 15 + 2 + 15 = 32 px, so the pair starts
    // 16 px left of the centre. A single badge, A or B, is centred alone.
    const int groupWidth = onDeckA && onDeckB ? 2 * badgeWidth + kBadgeGap : badgeWidth;
    const QPoint centre = cellCentre();
    int left = centre.x() - groupWidth / 2;
    const int top = centre.y() - badgeHeight / 2;

    m_painter->setFont(font);
    // Captures left by reference and moves it on after each badge, so the order of the calls below
    // is the order on screen.
    const auto paintBadge = [&](const QColor& color, QChar letter) {
        const QRect badge(left, top, badgeWidth, badgeHeight);
        m_painter->setPen(Qt::NoPen);
        m_painter->setBrush(color);
        m_painter->drawRoundedRect(badge, kBadgeCornerRadius, kBadgeCornerRadius, Qt::AbsoluteSize);
        m_painter->setPen(Qt::white);
        m_painter->drawText(badge, Qt::AlignCenter, QString(letter));
        left += badgeWidth + kBadgeGap;
    };
    if (onDeckA) {
        paintBadge(DeckColors::A, QLatin1Char('A'));
    }
    if (onDeckB) {
        paintBadge(DeckColors::B, QLatin1Char('B'));
    }
    m_painter->restore();
}

void TrackCellPainter::paintRowSeparator()
{
    QPen pen(kSeparatorColor);
    // A cosmetic pen keeps its width whatever scale the painter has.
    pen.setCosmetic(true);
    m_painter->setPen(pen);
    // QRect's bottom is its last row inside, y = 35 for a cell 36 px high from 0, so the line
    // stays within the cell and meets those of its neighbours.
    m_painter->drawLine(m_cellRect.bottomLeft(), m_cellRect.bottomRight());
}

QPoint TrackCellPainter::cellCentre() const
{
    return QPoint(m_cellRect.x() + m_cellRect.width() / 2, m_cellRect.y() + m_cellRect.height() / 2);
}

void TrackCellPainter::paintCoverPlaceholder(QPainter* painter, const QRect& square)
{
    // Callers may pass a painter of their own, so the font and pen are put back here.
    painter->save();
    painter->fillRect(square, kPlaceholderColor);
    QFont font(QStringLiteral("PT Sans"));
    font.setPixelSize(kNotePixelSize);
    painter->setFont(font);
    painter->setPen(kPlaceholderNoteColor);
    painter->drawText(square, Qt::AlignCenter, QString(kNoteCharacter));
    painter->restore();
}

bool TrackCellPainter::showToolTip(QHelpEvent* event, QAbstractItemView* view, const QModelIndex& index,
                                   int deckARow, int deckBRow, const char* context)
{
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip || !index.isValid() ||
        index.model() == nullptr) {
        return false;
    }
    if (index.column() == kDeckColumn) {
        const bool onDeckA = index.row() == deckARow;
        const bool onDeckB = index.row() == deckBRow;
        QString text;
        if (onDeckA && onDeckB) {
            text = QCoreApplication::translate(context, "Loaded on Deck A and Deck B");
        } else if (onDeckA) {
            text = QCoreApplication::translate(context, "Loaded on Deck A");
        } else if (onDeckB) {
            text = QCoreApplication::translate(context, "Loaded on Deck B");
        } else {
            // Leaves a deck cell without a badge to the base class instead of showing its display
            // text.
            return false;
        }
        QToolTip::showText(event->globalPos(), text, view);
        return true;
    }
    if (!index.data(Qt::ToolTipRole).toString().isEmpty()) {
        return false;
    }
    // The text came from a file's tags: shown as its characters, never as markup.
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        // Takes down a tip still showing from another cell. Returning true afterwards keeps the
        // base class from handling the event.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // QToolTip renders text that looks like rich text as such; the conversion escapes it, so a
    // title with angle brackets appears literally.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text), view);
    return true;
}
