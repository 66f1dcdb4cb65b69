// The floating panel of a download of pasted files: what is being fetched, how much, how fast, and Cancel.
// Every operation but isCancelled and resetCancel runs on the main thread; those two are the receiver's.
#pragma once

#include <QPointer>
#include <cstdint>
#include <string>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class UIProgress final : public NObject {
    N_CLASS_NAME(UIProgress)
public:
    N_QUERY_INTERFACE(NObject)

    UIProgress(int32_t fileCount, double totalSize);

    void createPanel();
    void setVisible(bool visible);
    bool isCancelled();
    void resetCancel();
    // As the Cancel button does.
    void cancel();
    void setCurrentFile(const NString* path, int32_t index);
    void setSpeed(int64_t bitsPerSecond);
    void setProgress(double done);
    void destroy();

    bool isVisible() const;
    std::string fileLabelText() const;
    std::string sizeLabelText() const;

    // The label texts: "(%d/%d) - %N" (or "..." without a name) and the size, speed and time line.
    static std::string fileText(int32_t index, int32_t count, const NString* name);
    // The path as the file label shows it: without its leading "/".
    static NSmartPtr<NString> displayName(const NString* path);
    static std::string sizeText(double total, double done, int64_t bitsPerSecond);
    // The bar's value: what is done in thousandths of the total, since sizes do not fit the bar's int.
    static int perMille(double total, double done);

protected:
    ~UIProgress() override;

private:
    void updateFileLabel();
    void updateSizeLabel();

    mutable NRecursiveMutex m_lock;
    QPointer<QWidget> m_window;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QLabel> m_fileLabel;
    QPointer<QLabel> m_sizeLabel;
    QPointer<QProgressBar> m_bar;
    bool m_clicked = false;
    int32_t m_fileCount;
    double m_totalSize;
    NSmartPtr<NString> m_currentName;
    double m_done = 0;
    int32_t m_currentIndex = 0;
    int64_t m_speed = 0;
};
