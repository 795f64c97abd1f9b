/*
 * Reads kernel text just far enough to learn which kernels it declares, and skips their bodies by
 * counting braces. Tokenizer supplies words and punctuation with line numbers;
 * CIParseKernelDeclarations walks them, turns every `kernel` header outside a body into a
 * CIKernelDeclaration and derives its kind from the return type and the image arguments. The small
 * functions between them map argument types to spellings and float counts, which the apply code
 * and the signature check rely on. Parsing stops at the first error, and results are handed over
 * only when the whole text was read.
 */
#include "platform/coreimage/CIKernelParser.h"

#include <optional>

namespace {

// `line` counts from 1 and is used in error messages. An End token has empty text, so it matches
// no keyword.
struct Token {
    enum Kind { Identifier, Punct, End } kind = End;
    QString text;
    int line = 1;
};

/// Splits kernel text into identifiers and single punctuation characters, dropping
/// whitespace, comments and preprocessor lines. Numbers come out as identifiers, which is
/// all the declaration reader needs.
class Tokenizer {
public:
    explicit Tokenizer(const QString& text) : m_text(text) {}

    // Produces the next token, looping over whatever is skipped. False means an unterminated block
    // comment and nothing else; the end of the text is a success with an End token, and asking
    // again yields End again.
    bool next(Token* token, QString* error)
    {
        for (;;) {
            if (m_pos >= m_text.size()) {
                *token = {Token::End, {}, m_line};
                return true;
            }
            const QChar c = m_text.at(m_pos);
            if (c == u'\n') {
                ++m_line;
                ++m_pos;
                m_lineStart = true;
                continue;
            }
            if (c.isSpace()) {
                ++m_pos;
                continue;
            }
            // Only a '#' with nothing but whitespace before it on its line starts a preprocessor
            // line. The skip stops in front of the newline, so that the branch above still counts
            // the line and sets m_lineStart again.
            if (c == u'#' && m_lineStart) {
                while (m_pos < m_text.size() && m_text.at(m_pos) != u'\n')
                    ++m_pos;
                continue;
            }
            m_lineStart = false;
            // A '/' that opens no comment falls through and comes out as punctuation.
            if (c == u'/' && m_pos + 1 < m_text.size()) {
                const QChar n = m_text.at(m_pos + 1);
                if (n == u'/') {
                    while (m_pos < m_text.size() && m_text.at(m_pos) != u'\n')
                        ++m_pos;
                    continue;
                }
                if (n == u'*') {
                    // Kept for the error message, since m_line moves on with every newline inside
                    // the comment.
                    const int startLine = m_line;
                    m_pos += 2;
                    bool closed = false;
                    // Two characters are compared at a time, hence the bound of m_pos + 1.
                    while (m_pos + 1 < m_text.size()) {
                        if (m_text.at(m_pos) == u'*' && m_text.at(m_pos + 1) == u'/') {
                            m_pos += 2;
                            closed = true;
                            break;
                        }
                        if (m_text.at(m_pos) == u'\n')
                            ++m_line;
                        ++m_pos;
                    }
                    if (!closed) {
                        if (error)
                            *error = QStringLiteral("line %1: unterminated comment").arg(startLine);
                        return false;
                    }
                    continue;
                }
            }
            // Dots belong to the word, so "1.0" and "s.rgb" are one token each.
            if (c.isLetterOrNumber() || c == u'_' || c == u'.') {
                const qsizetype start = m_pos;
                while (m_pos < m_text.size()
                       && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == u'_'
                           || m_text.at(m_pos) == u'.'))
                    ++m_pos;
                *token = {Token::Identifier, m_text.mid(start, m_pos - start), m_line};
                return true;
            }
            ++m_pos;
            *token = {Token::Punct, QString(c), m_line};
            return true;
        }
    }

private:
    // A reference, not a copy: the text has to outlive the tokenizer.
    const QString& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    bool m_lineStart = true;
};

// Matches the exact spelling, case included. No value means an unknown type, which the parser
// reports as an error.
std::optional<CIKernelArgumentType> argumentType(const QString& word)
{
    if (word == u"__sample")
        return CIKernelArgumentType::Sample;
    if (word == u"sampler")
        return CIKernelArgumentType::Sampler;
    if (word == u"float")
        return CIKernelArgumentType::Float;
    if (word == u"vec2")
        return CIKernelArgumentType::Vec2;
    if (word == u"vec3")
        return CIKernelArgumentType::Vec3;
    if (word == u"vec4")
        return CIKernelArgumentType::Vec4;
    if (word == u"__color")
        return CIKernelArgumentType::Color;
    return std::nullopt;
}

// Words that may stand beside an argument's type without changing it; the parser passes over them,
// so "const float g" and "float g" have the same signature.
bool isQualifier(const QString& word)
{
    return word == u"const" || word == u"__table" || word == u"in" || word == u"highp"
        || word == u"mediump" || word == u"lowp" || word == u"uniform";
}

// Returns false in every case, so a parse step can report and leave in one statement. The message
// is dropped when `error` is null.
bool fail(QString* error, int line, const QString& message)
{
    if (error)
        *error = QStringLiteral("line %1: %2").arg(line).arg(message);
    return false;
}

} // namespace

// Number of entries an argument takes in the flattened `params` array. Images take none because
// they reach the routine separately.
int CIKernelArgumentFloatCount(CIKernelArgumentType type)
{
    switch (type) {
    case CIKernelArgumentType::Sample:
    case CIKernelArgumentType::Sampler:
        return 0;
    case CIKernelArgumentType::Float:
        return 1;
    case CIKernelArgumentType::Vec2:
        return 2;
    case CIKernelArgumentType::Vec3:
        return 3;
    case CIKernelArgumentType::Vec4:
    case CIKernelArgumentType::Color:
        return 4;
    }
    return 0;
}

bool CIKernelArgumentIsImage(CIKernelArgumentType type)
{
    return type == CIKernelArgumentType::Sample || type == CIKernelArgumentType::Sampler;
}

// The reverse of argumentType(): the names must stay the spellings the parser accepts, as error
// messages show them to whoever wrote the kernel text.
QString CIKernelArgumentTypeName(CIKernelArgumentType type)
{
    switch (type) {
    case CIKernelArgumentType::Sample:
        return QStringLiteral("__sample");
    case CIKernelArgumentType::Sampler:
        return QStringLiteral("sampler");
    case CIKernelArgumentType::Float:
        return QStringLiteral("float");
    case CIKernelArgumentType::Vec2:
        return QStringLiteral("vec2");
    case CIKernelArgumentType::Vec3:
        return QStringLiteral("vec3");
    case CIKernelArgumentType::Vec4:
        return QStringLiteral("vec4");
    case CIKernelArgumentType::Color:
        return QStringLiteral("__color");
    }
    return {};
}

// Leaves out argument names, since they do not count in the comparison: gain(__sample s, float g)
// gives "vec4 gain(__sample, float)". The return type is recovered from the kind, as vec2 is
// accepted for warp kernels alone.
QString CIKernelDeclaration::signature() const
{
    QStringList types;
    for (CIKernelArgumentType type : arguments)
        types.append(CIKernelArgumentTypeName(type));
    return QStringLiteral("%1 %2(%3)")
        .arg(kind == CIKernelKind::Warp ? QStringLiteral("vec2") : QStringLiteral("vec4"), name,
             types.join(QStringLiteral(", ")));
}

// Ignores the kernel name, argument names and line. Comparing kinds also covers the return type,
// and the order of the arguments matters.
bool CIKernelDeclaration::sameSignature(const CIKernelDeclaration& other) const
{
    return kind == other.kind && arguments == other.arguments;
}

// Loops with one token of lookahead in `token`: each branch leaves the next unread token there for
// the following round. `out` is written only on success, so a failed parse leaves the caller's
// list as it was. A text without kernels succeeds with an empty list.
bool CIParseKernelDeclarations(const QString& text, QList<CIKernelDeclaration>* out,
                               QString* errorMessage)
{
    QList<CIKernelDeclaration> found;
    Tokenizer tokens(text);
    Token token;
    int depth = 0;
    int openLine = 0;
    auto next = [&]() { return tokens.next(&token, errorMessage); };

    if (!next())
        return false;
    while (token.kind != Token::End) {
        if (token.kind == Token::Punct) {
            if (token.text == u"{") {
                // Remembers where the outermost open body began, so that a missing '}' is reported
                // there and not at the end of the text.
                if (depth == 0)
                    openLine = token.line;
                ++depth;
            } else if (token.text == u"}") {
                if (depth == 0)
                    return fail(errorMessage, token.line, QStringLiteral("unbalanced '}'"));
                --depth;
            }
            if (!next())
                return false;
            continue;
        }
        // Skips everything that is not a kernel header: helper functions and their words at depth
        // 0, and all words inside a body, even the word "kernel".
        if (depth > 0 || token.text != u"kernel") {
            if (!next())
                return false;
            continue;
        }

        // kernel <return type> <name> ( <arguments> ) {
        CIKernelDeclaration declaration;
        declaration.line = token.line;
        if (!next())
            return false;
        if (token.kind != Token::Identifier)
            return fail(errorMessage, token.line, QStringLiteral("return type expected after 'kernel'"));
        const QString returnType = token.text;
        if (returnType != u"vec4" && returnType != u"vec2")
            return fail(errorMessage, token.line,
                        QStringLiteral("unsupported kernel return type '%1'").arg(returnType));
        if (!next())
            return false;
        // The tokenizer delivers numbers as identifiers, so a name such as "2blur" has to be
        // refused here.
        if (token.kind != Token::Identifier || token.text.isEmpty() || token.text.at(0).isDigit())
            return fail(errorMessage, token.line, QStringLiteral("kernel name expected"));
        declaration.name = token.text;
        if (!next())
            return false;
        if (token.kind != Token::Punct || token.text != u"(")
            return fail(errorMessage, token.line,
                        QStringLiteral("'(' expected after kernel '%1'").arg(declaration.name));

        QStringList words;
        bool closed = false;
        // Closes one argument: the last collected word is its name, and the words before it must
        // hold exactly one type, with qualifiers allowed around it. From "const float g" it takes
        // g as the name, passes over const and records Float. An empty list is accepted for "()",
        // and a lone "void" also means no arguments.
        auto finishArgument = [&]() -> bool {
            if (words.isEmpty())
                return true;
            if (words.size() == 1 && words.first() == u"void") {
                words.clear();
                return true;
            }
            // A single word could be a type or a name; with no second word to pair it with,
            // "float" alone is refused.
            if (words.size() < 2)
                return fail(errorMessage, token.line,
                            QStringLiteral("argument '%1' of kernel '%2' has no type")
                                .arg(words.join(u' '), declaration.name));
            const QString name = words.takeLast();
            std::optional<CIKernelArgumentType> type;
            for (const QString& word : std::as_const(words)) {
                if (isQualifier(word))
                    continue;
                if (type)
                    return fail(errorMessage, token.line,
                                QStringLiteral("argument '%1' of kernel '%2' has two types")
                                    .arg(name, declaration.name));
                type = argumentType(word);
                if (!type)
                    return fail(errorMessage, token.line,
                                QStringLiteral("unknown type '%1' in kernel '%2'")
                                    .arg(word, declaration.name));
            }
            if (!type)
                return fail(errorMessage, token.line,
                            QStringLiteral("argument '%1' of kernel '%2' has no type")
                                .arg(name, declaration.name));
            // Types and names are appended together, so both lists keep the same length and order.
            declaration.arguments.append(*type);
            declaration.argumentNames.append(name);
            words.clear();
            return true;
        };
        while (!closed) {
            if (!next())
                return false;
            if (token.kind == Token::End)
                return fail(errorMessage, declaration.line,
                            QStringLiteral("unterminated argument list of kernel '%1'")
                                .arg(declaration.name));
            if (token.kind == Token::Identifier) {
                words.append(token.text);
            } else if (token.text == u",") {
                // finishArgument() lets an empty word list pass for the sake of "()", so a comma
                // with nothing before it must be caught first.
                if (words.isEmpty())
                    return fail(errorMessage, token.line, QStringLiteral("empty argument"));
                if (!finishArgument())
                    return false;
            } else if (token.text == u")") {
                if (!finishArgument())
                    return false;
                closed = true;
            } else {
                return fail(errorMessage, token.line,
                            QStringLiteral("unexpected '%1' in arguments of kernel '%2'")
                                .arg(token.text, declaration.name));
            }
        }
        if (!next())
            return false;
        // A body is required: a prototype ending in ';' fails. The brace is only looked at, not
        // consumed, which lets the main loop count it and note its line.
        if (token.kind != Token::Punct || token.text != u"{")
            return fail(errorMessage, token.line,
                        QStringLiteral("'{' expected after kernel '%1'").arg(declaration.name));

        bool hasSample = false;
        bool hasSampler = false;
        for (CIKernelArgumentType type : std::as_const(declaration.arguments)) {
            hasSample |= type == CIKernelArgumentType::Sample;
            hasSampler |= type == CIKernelArgumentType::Sampler;
        }
        // The kind follows from the signature. vec2 is a warp, whose image is supplied by the
        // apply call and not declared. With vec4, a sampler makes the kernel general, and
        // everything else is a colour kernel, including one with no images at all, such as vec4
        // fill(__color c).
        if (returnType == u"vec2") {
            if (hasSample || hasSampler)
                return fail(errorMessage, declaration.line,
                            QStringLiteral("warp kernel '%1' cannot take images").arg(declaration.name));
            declaration.kind = CIKernelKind::Warp;
        } else if (hasSampler) {
            // The two image types belong to different routine forms: colour routines get pixel
            // runs, general ones get sampler views. A kernel using both would fit neither.
            if (hasSample)
                return fail(errorMessage, declaration.line,
                            QStringLiteral("kernel '%1' mixes __sample and sampler arguments")
                                .arg(declaration.name));
            declaration.kind = CIKernelKind::General;
        } else {
            declaration.kind = CIKernelKind::Color;
        }
        found.append(declaration);
        // The '{' opens the body; the main loop skips it by counting braces.
    }
    // The end of the text was reached inside a body.
    if (depth != 0)
        return fail(errorMessage, openLine, QStringLiteral("unterminated body"));
    if (out)
        *out = std::move(found);
    return true;
}
