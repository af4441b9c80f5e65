#include "rwhodlg.h"

#include "ui_rwhodlg.h"

#include "errorreport.h"
#include "spoollisting.h"

#include <QCloseEvent>
#include <QHeaderView>

namespace {

constexpr int RowHeight = 20;
// Raw bytes of a listed name: a name that is not valid text must still open.
constexpr int FileNameRole = Qt::UserRole;

void setPixelSize(QWidget *widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

QStringList toStringList(const GridRow &row)
{
    QStringList texts;
    for (const std::string &text : row)
        texts << QString::fromStdString(text);
    return texts;
}

} // namespace

TRwho::TRwho(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TRwho>())
{
    ui->setupUi(this);
    applyDesignFonts();
    setUpGrid();
    ui->FileListBox1->hide();
    ui->GetUsers->setFocus();

    connect(ui->GetUsers, &QPushButton::clicked, this, [this] { guarded([this] { GetUsersClick(); }); });
    connect(ui->GetUptime, &QPushButton::clicked, this, [this] { guarded([this] { GetUptimeClick(); }); });
    connect(ui->Exit, &QPushButton::clicked, this, [this] { guarded([this] { ExitClick(); }); });
    connect(ui->TabbedNotebook1, &QTabWidget::currentChanged, this,
            [this](int index) { guarded([this, index] { TabbedNotebook1Change(index); }); });

    guarded([this] { FormCreate(); });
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

void TRwho::setUpGrid()
{
    QTableWidget *grid = ui->StringGrid1;
    QHeaderView *titles = grid->horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Fixed);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setFixedHeight(RowHeight);
    QHeaderView *rows = grid->verticalHeader();
    rows->setMinimumSectionSize(RowHeight);
    rows->setDefaultSectionSize(RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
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

void TRwho::ShowUsers()
{
    fill(UsersTitles, fillUsers);
}

void TRwho::ShowUptime()
{
    fill(UptimeTitles, fillUptime);
}

void TRwho::ScanSpool()
{
    Client->Clear();
    QListWidget *list = ui->FileListBox1;
    list->clear();
    for (const std::string &name : listSpoolFiles(".")) {
        auto *item = new QListWidgetItem(QString::fromStdString(name), list);
        item->setData(FileNameRole, QByteArray::fromStdString(name));
    }
    for (int i = 0; i < list->count(); ++i)
        Client->AddFile(list->item(i)->data(FileNameRole).toByteArray().toStdString());
}

void TRwho::fill(const GridRow &titles, void (*fillRows)(TRwhoClient &, GridRows &))
{
    // After FormClose the window is going away and has nothing to read with.
    if (!Client)
        return;
    ++m_fillCount;
    QTableWidget *grid = ui->StringGrid1;
    grid->setColumnCount(GridColumns);
    for (int column = 0; column < GridColumns; ++column)
        grid->setColumnWidth(column, grid->width() / GridColumns);
    grid->setHorizontalHeaderLabels(toStringList(titles));

    GridRows rows;
    try {
        ScanSpool();
        fillRows(*Client, rows);
    } catch (...) {
        // A fill that fails shows what it wrote and nothing of earlier fills.
        showRows(rows);
        throw;
    }
    showRows(rows);
}

void TRwho::showRows(const GridRows &rows)
{
    QTableWidget *grid = ui->StringGrid1;
    // One repaint for the whole fill, not one per cell.
    grid->setUpdatesEnabled(false);
    grid->setRowCount(0);
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        for (int c = 0; c < GridColumns; ++c)
            grid->setItem(r, c, new QTableWidgetItem(QString::fromStdString(rows[std::size_t(r)][std::size_t(c)])));
    }
    grid->setUpdatesEnabled(true);
}
