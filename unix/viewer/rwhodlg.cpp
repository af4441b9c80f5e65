#include "rwhodlg.h"

#include "ui_rwhodlg.h"

#include "errorreport.h"
#include "spoollisting.h"
#include "tcelldelegate.h"
#include "tgridmodel.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QShortcut>

#include <algorithm>

namespace {

constexpr int RowHeight = 20;

void setPixelSize(QWidget *widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

} // namespace

TRwho::TRwho(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TRwho>())
{
    ui->setupUi(this);
    applyDesignFonts();
    setUpGrid();
    ui->FileListBox1->hide();
    ui->GetUsers->setFocus();
    connectEvents();
    act([this] { FormCreate(); });
}

TRwho::~TRwho()
{
    // Tearing down the pages must not fill a half-destroyed window.
    ui->TabbedNotebook1->blockSignals(true);
}

// Designer stores font sizes in points; the window's design is in pixels.
void TRwho::applyDesignFonts()
{
    setPixelSize(this, 17);
    setPixelSize(ui->Label2, 20);
    setPixelSize(ui->TabbedNotebook1, 13);
    setPixelSize(ui->StringGrid1, 15);
    setPixelSize(ui->Label1, 13);
    setPixelSize(ui->GetUsers, 17);
    setPixelSize(ui->GetUptime, 17);
    setPixelSize(ui->Exit, 17);
}

// Five columns of a fifth of the grid each at start; the user may widen them.
// The last one takes whatever width is left, so a vertical scroll bar
// narrows it instead of covering its text.
void TRwho::setUpGrid()
{
    QTableView *grid = ui->StringGrid1;
    m_model = new TGridModel(this);
    grid->setModel(m_model);
    grid->setItemDelegate(new TCellDelegate(grid));
    QHeaderView *titles = grid->horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setFixedHeight(RowHeight);
    for (int column = 0; column + 1 < GridColumns; ++column)
        grid->setColumnWidth(column, grid->width() / GridColumns);
    // A stretched last section never gets narrower than it was when the
    // stretching began: start it narrow so that it can give way.
    grid->setColumnWidth(GridColumns - 1, titles->minimumSectionSize());
    titles->setStretchLastSection(true);
    QHeaderView *rows = grid->verticalHeader();
    rows->setMinimumSectionSize(RowHeight);
    rows->setDefaultSectionSize(RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
}

void TRwho::connectEvents()
{
    connect(ui->GetUsers, &QPushButton::clicked, this, [this] { act([this] { GetUsersClick(); }); });
    connect(ui->GetUptime, &QPushButton::clicked, this, [this] { act([this] { GetUptimeClick(); }); });
    connect(ui->Exit, &QPushButton::clicked, this, [this] { act([this] { ExitClick(); }); });
    connect(ui->TabbedNotebook1, &QTabWidget::currentChanged, this,
            [this](int index) { act([this, index] { TabbedNotebook1Change(index); }); });
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, [this] { act([this] { refill(); }); });
    connect(ui->StringGrid1->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { rememberSortOrder(column, order); });
}

// One user action, one report: a button that changes the page fills twice,
// and both fills would say the same thing.
void TRwho::act(const std::function<void()> &handler)
{
    const auto run = [&handler](std::exception_ptr &error) {
        try {
            handler();
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    };
    if (m_actionError) {
        run(*m_actionError);
        return;
    }
    std::exception_ptr error;
    m_actionError = &error;
    run(error);
    m_actionError = nullptr;
    if (error)
        guarded([&error] { std::rethrow_exception(error); });
}

void TRwho::FormCreate()
{
    Client = std::make_unique<TRwhoClient>();
    ShowUsers();
}

void TRwho::FormClose()
{
    Client.reset();
}

void TRwho::closeEvent(QCloseEvent *event)
{
    guarded([this] { FormClose(); });
    event->accept();
}

void TRwho::reject()
{
    act([this] { ExitClick(); });
}

void TRwho::GetUsersClick()
{
    ui->TabbedNotebook1->setCurrentIndex(0);
    ShowUsers();
}

void TRwho::GetUptimeClick()
{
    ShowUptime();
    ui->TabbedNotebook1->setCurrentIndex(1);
}

// Called only when the page has really changed: by a button, a tab click or
// the arrow keys on the tab bar.
void TRwho::TabbedNotebook1Change(int NewTab)
{
    if (NewTab == 0)
        ShowUsers();
    else if (NewTab == 1)
        ShowUptime();
}

void TRwho::ExitClick()
{
    close();
}

void TRwho::refill()
{
    fill(ui->TabbedNotebook1->currentIndex() == 0 ? Users : Uptime);
}

void TRwho::ShowUsers()
{
    fill(Users);
}

void TRwho::ShowUptime()
{
    fill(Uptime);
}

void TRwho::ScanSpool()
{
    Client->Clear();
    const std::vector<std::string> names = listSpoolFiles(".");
    showFileNames(names);
    // The client takes the listed names as bytes: a name that is not valid
    // text must still open, and the text the list shows is not its bytes.
    for (const std::string &name : names)
        Client->AddFile(name);
}

// A refill of a spool whose names have not changed changes no item. Rows
// come and go in one insertion or removal each: the list view answers each
// one with work that grows with its rows, so one at a time would grow with
// the square of the files.
void TRwho::showFileNames(const std::vector<std::string> &names)
{
    QListWidget *list = ui->FileListBox1;
    const int count = int(names.size());
    const int kept = std::min(list->count(), count);
    for (int i = 0; i < kept; ++i) {
        QListWidgetItem *item = list->item(i);
        const std::string &name = names[std::size_t(i)];
        if (!QAnyStringView::equal(item->text(), QUtf8StringView(name)))
            item->setText(QString::fromStdString(name));
    }
    if (list->count() > count)
        list->model()->removeRows(count, list->count() - count);
    QStringList added;
    added.reserve(count - kept);
    for (int i = kept; i < count; ++i)
        added.append(QString::fromStdString(names[std::size_t(i)]));
    list->addItems(added);
}

// Files that cannot be read are left out of the rows and said after the rows
// are shown, without stopping the handler that asked for the fill.
void TRwho::fill(View view)
{
    // After FormClose the window is going away and has nothing to read with.
    if (!Client)
        return;
    ++m_fillCount;
    ValueFill result;
    try {
        ScanSpool();
    } catch (...) {
        showRows(view, {});
        throw;
    }
    (view == Users ? readUsers : readUptime)(*Client, result);
    std::vector<std::string> unreadable = std::move(result.unreadable);
    showRows(view, std::move(result));
    if (!unreadable.empty())
        notice(std::make_exception_ptr(IoError(unreadableReport(unreadable))));
}

// Inside a user action the action says it when it ends; otherwise it is said
// now.
void TRwho::notice(std::exception_ptr error)
{
    if (!m_actionError)
        guarded([&error] { std::rethrow_exception(error); });
    else if (!*m_actionError)
        *m_actionError = error;
}

void TRwho::showRows(View view, ValueFill fill)
{
    QTableView *grid = ui->StringGrid1;
    m_shown = view;
    const SortChoice choice = m_sortChoices[std::size_t(view)];
    m_model->setSortOrder(choice.column, choice.order);
    {
        // The model sorts as it takes the rows; the view must not sort again.
        const QSignalBlocker quiet(grid->horizontalHeader());
        grid->horizontalHeader()->setSortIndicator(choice.column, choice.order);
    }
    // "No users" and "No uptimes available?!?" stand alone in their row: let
    // them read whole across it.
    const bool placeholder = fill.rows.size() == 1 && fill.rows[0].kind == ValueRow::Kind::Placeholder;
    m_model->setView(view == Users ? UsersTitles : UptimeTitles, std::move(fill));
    grid->clearSpans();
    if (placeholder)
        grid->setSpan(0, 0, 1, GridColumns);
    grid->setAccessibleName(view == Users ? QStringLiteral("Users") : QStringLiteral("Uptime"));
    // Row 1 is the current row after every fill, and in sight.
    grid->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    grid->scrollToTop();
}

// Only the user's clicks reach here: the fills set the indicator quietly.
void TRwho::rememberSortOrder(int column, Qt::SortOrder order)
{
    m_sortChoices[std::size_t(m_shown)] = {column, order};
}
