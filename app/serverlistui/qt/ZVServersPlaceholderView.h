// The explanatory text shown in place of the list when the chosen scanner has nothing to list: the two named forms
// of the stored computers with their paragraphs and links, or the form's own message, as one block measured at a
// wrapping width of 400 points and centred in the view on the selected-row colour. Only web links are opened.
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <string>
#include <vector>

#include "app/serverlistui/ZVServerListCells.h"

class ZVServersPlaceholderView final : public QWidget {
    Q_OBJECT
public:
    explicit ZVServersPlaceholderView(QWidget* parent = nullptr);

    // The header (the scanner's title) is kept, not shown.
    void setHeaderStringAndScannerForm(const QString& header, const std::string& formName, const std::string& message);
    void cleanup();

    const std::vector<ZVPlaceholderRun>& runs() const { return m_runs; }
    QTextBrowser* messageView() const { return m_messageView; }
    const QString& headerString() const { return m_headerString; }
    // The text as shown, without its markup.
    QString plainText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupForSimpleMessage();
    void linkClicked(const QUrl& url);

    QString m_headerString;
    std::string m_formName;
    std::vector<ZVPlaceholderRun> m_runs;
    QTextBrowser* m_messageView = nullptr;
};
