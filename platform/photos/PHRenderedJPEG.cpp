/*
 * Decodes a JPEG held in memory with libjpeg and reports whether it got through without an error
 * or a warning. Fatal errors jump back into the check, while warnings are recorded and end the row
 * loop; both refuse the file with the decoder's own message.
 */
#include "platform/photos/PHRenderedJPEG.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace {

// The manager must stay the first member, since the callbacks cast libjpeg's error pointer back to
// this whole struct.
struct CheckingErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf escape{};
    bool warned = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires error_exit not to return, and its default ends the process, so this one jumps
// out instead.
[[noreturn]] void stop(j_common_ptr info)
{
    auto* errors = reinterpret_cast<CheckingErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->escape, 1);
}

// A warning (premature end of data, corrupt entropy data) means part of the picture is made up.
void note(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<CheckingErrors*>(info->err);
    // Warnings arrive with level -1 and trace messages with 0 or more. Only the first warning's
    // text is kept.
    if (level < 0 && !errors->warned) {
        errors->warned = true;
        info->err->format_message(info, errors->message);
    }
}

} // namespace

bool PHRenderedJPEGDecodesWhole(const QString& path, QString* problem)
{
    const auto refuse = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("the rendered image cannot be read"));
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8)
        return refuse(QStringLiteral("the rendered image is not a JPEG"));

    jpeg_decompress_struct info{};
    CheckingErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = stop;
    errors.manager.emit_message = note;
    std::vector<JSAMPLE> row;
    // The jump target is set before the decoder is created, because creating it can already raise
    // an error.
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        return refuse(QStringLiteral("the rendered JPEG is damaged: %1").arg(QString::fromLatin1(errors.message)));
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    // At one eighth, a 4000 by 3000 picture comes out as 500 by 375.
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    row.resize(size_t(info.output_width) * size_t(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height && !errors.warned)
        jpeg_read_scanlines(&info, rows, 1);
    // Finishing with rows unread is itself a fatal error, so it is skipped after a warning. It
    // reads on to the end marker and may warn too, hence the test after it.
    if (!errors.warned)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (errors.warned)
        return refuse(QStringLiteral("the rendered JPEG is incomplete: %1").arg(QString::fromLatin1(errors.message)));
    if (info.output_width == 0 || info.output_height == 0)
        return refuse(QStringLiteral("the rendered JPEG has no pixels"));
    return true;
}
