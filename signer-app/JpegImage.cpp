/*
 * Decodes JPEG data into a 32-bit QImage, with a null image standing for every refusal.
 * LoadJpegFile reads the whole file and hands its bytes to DecodeJpeg, and both apply the same 64
 * MiB limit. Fatal libjpeg errors do not return: they jump back into DecodeJpeg, which releases
 * the decoder and the image.
 */
#include "JpegImage.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

struct ErrorManager {
    // Has to stay the first member, because OnJpegError casts the pointer to pub back to the whole
    // ErrorManager.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

extern "C" void OnJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // libjpeg requires that error_exit never returns, so control leaves through the jump.
    longjmp(err->jump, 1);
}

extern "C" void OnJpegMessage(j_common_ptr) {}

}  // namespace

QImage DecodeJpeg(const unsigned char* data, size_t size) {
    if (!data || size == 0 || size > 64u * 1024 * 1024) return {};
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    // The image lives outside the setjmp frame so that a failure after the
    // allocation releases it normally.
    QImage* image = new QImage();
    // The jump target is set before the first decoder call, as an error in any of them lands here.
    // The pointer itself is not changed afterwards, so it is still valid after the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete image;
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        delete image;
        return {};
    }
    // Must be set between reading the header and starting; it asks for three components, matching
    // the RGB888 rows.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        delete image;
        return {};
    }
    *image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    while (cinfo.output_scanline < height) {
        // scanLine is asked for each row because QImage pads rows to 4 bytes: a width of 5 needs
        // 15 bytes but occupies 16.
        JSAMPROW row = image->scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    QImage result = image->convertToFormat(QImage::Format_RGB32);
    delete image;
    return result;
}

QImage LoadJpegFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (f.size() <= 0 || f.size() > 64LL * 1024 * 1024) return {};
    QByteArray bytes = f.readAll();
    // A short read is refused rather than decoded as a truncated picture.
    if (bytes.size() != f.size()) return {};
    return DecodeJpeg(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}
