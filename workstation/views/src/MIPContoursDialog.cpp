/*
 * Shows a projection image in a modal dialog, with the outlines of the labelled objects drawn over
 * it when a label volume is given. BuildPicture picks the channel, has the outlines computed and
 * merged into a colour picture, puts that into the zoomable label and then lets the zoom
 * controller choose the starting size. A failure on that path comes back to the caller as message
 * text.
 */
#include "caryndel/views/MIPContoursDialog.h"

#include "caryndel/views/MipOutlines.h"
#include "caryndel/views/PixelZoom.h"
#include "caryndel/views/ViewInput.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

#include <stdexcept>

namespace caryndel {

MIPContoursDialog::MIPContoursDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MIPContoursDialogClass"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    resize(865, 811);
    setWindowTitle(tr("MIP Cell Nuclei Contours"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
    // The picture sits in a scroll area of its own so that it can be zoomed.
    imageScrollArea = new QScrollArea(this);
    imageScrollArea->setObjectName(QStringLiteral("imageScrollArea"));
    imageScrollArea->setAlignment(Qt::AlignCenter);
    imagelabel = new ZoomLabel(imageScrollArea);
    imagelabel->setObjectName(QStringLiteral("imagelabel"));
    imagelabel->setText(tr("TextLabel"));
    imageScrollArea->setWidget(imagelabel);
    gridLayout->addWidget(imageScrollArea, 0, 0, 1, 1);
    zoom = new PixelZoom(imageScrollArea, imagelabel);
}

QLabel* MIPContoursDialog::ImageLabel() const
{
    return imagelabel;
}

// An empty return means the picture was set; otherwise the text says what failed. The label is
// changed after the conversions are done, so an error in them leaves the previous picture in
// place.
QString MIPContoursDialog::BuildPicture(int channelCount, bool channel1On, bool channel2On, const cv::Mat& channel1Mip,
                                        const cv::Mat& channel2Mip, const LabelVolumeRef* result)
{
    try {
        const int channel = views::RenderedChannel(channelCount, channel1On, channel2On);
        const cv::Mat& mip = channel == 2 ? channel2Mip : channel1Mip;
        cv::Mat outlines;
        // Without a label volume outlines stays empty and the projection is drawn bare.
        if (result) {
            if (result->Width != mip.cols || result->Height != mip.rows)
                throw std::invalid_argument("the label volume does not match the projection's size");
            outlines = views::ComputeMipOutlines(*result);
        }
        imagelabel->setPixmap(QPixmap::fromImage(views::BgrToQImage(views::ComposeMipPicture(mip, channel, outlines))));
        imagelabel->update();
        // StartPicture measures the label's pixmap, so it has to follow setPixmap.
        zoom->StartPicture();
    } catch (const std::exception& e) {
        return tr("The MIP contours cannot be drawn: %1").arg(QString::fromStdString(e.what()));
    }
    return {};
}

} // namespace caryndel
