// Decoding of the JPEG pictures of the forms (the button images read from
// the application folder) with libjpeg.
#pragma once

#include <QImage>
#include <QString>

// Decodes a JPEG file into an image; a null image when the file is missing
// or is not a JPEG that libjpeg can decode.
QImage LoadJpegFile(const QString& path);

// Decodes JPEG bytes held in memory.
QImage DecodeJpeg(const unsigned char* data, size_t size);
