#pragma once

// The words the screens share, one table each: how a decision and an operation mode are named,
// drawn and coloured. The review's overlay, chips, dock and timeline, the setup, run and completed
// screens and the audit window all read them here (QML through the `Vocabulary` singleton), so a
// word, a symbol or a colour is changed in one place.

#include "photo/PhotoModel.h"

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavelin::Vocabulary {

struct DecisionTerm {
    QString name;            // "keep", "maybe", "delete": the suffix of the elements' objectNames
    QString label;           // what a decision is called; "Offen" for a motif without one
    QString action;          // the dock button's title, the verb: "Aussortieren" for delete
    QString symbol;          // chips, dock and audit window
    QString feedbackSymbol;  // the overlay's (a trash can for delete)
    QColor color;
    QColor ink;              // text and symbols on a surface filled with the colour
    QString key;             // the arrow key that decides it
    QPoint direction;        // that key's direction, one step: where the overlay leaves to
};
// No decision (nullopt) has a label and nothing else: no symbol, no key, an invalid colour.
const DecisionTerm& decision(std::optional<PhotoDecision> decision);
// The row of a value that is no decision at all: every field empty, the colours invalid.
const DecisionTerm& blankDecision();

struct ModeTerm {
    QString name;         // the case's name, for finding its card
    QString title;        // "Sicher kopieren"
    QString shortTitle;   // the review's top bar: "Kopieren"
    QString description;  // what the mode does with the files
    QString symbol;
    QColor accent;
};
const ModeTerm& mode(SortOperationMode mode);
// The row of a value that is no mode: every field empty, the accent invalid.
const ModeTerm& blankMode();

struct VerificationTerm {
    QString name;   // the case's name, for finding its choice
    QString title;  // the setup's choice: "Dateigröße (schnell)"
};
const VerificationTerm& verification(VerificationMode mode);

}  // namespace tavelin::Vocabulary

namespace tavelin {

// A decision's row of the table, as QML reads it.
class DecisionTermValue {
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString action READ action CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QString feedbackSymbol READ feedbackSymbol CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QPoint direction READ direction CONSTANT)
public:
    DecisionTermValue() : m_term(&Vocabulary::blankDecision()) {}
    explicit DecisionTermValue(const Vocabulary::DecisionTerm& term) : m_term(&term) {}
    QString name() const { return m_term->name; }
    QString label() const { return m_term->label; }
    QString action() const { return m_term->action; }
    QString symbol() const { return m_term->symbol; }
    QString feedbackSymbol() const { return m_term->feedbackSymbol; }
    QColor color() const { return m_term->color; }
    QColor ink() const { return m_term->ink; }
    QString key() const { return m_term->key; }
    QPoint direction() const { return m_term->direction; }

private:
    const Vocabulary::DecisionTerm* m_term;  // a row of the table, which lives as long as the program
};

// An operation mode's row of the table, as QML reads it.
class ModeTermValue {
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString shortTitle READ shortTitle CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
public:
    ModeTermValue() : m_term(&Vocabulary::blankMode()) {}
    explicit ModeTermValue(const Vocabulary::ModeTerm& term) : m_term(&term) {}
    QString name() const { return m_term->name; }
    QString title() const { return m_term->title; }
    QString shortTitle() const { return m_term->shortTitle; }
    QString description() const { return m_term->description; }
    QString symbol() const { return m_term->symbol; }
    QColor accent() const { return m_term->accent; }

private:
    const Vocabulary::ModeTerm* m_term;
};

// QML's view of the tables. Decisions arrive as the view model's `Decision` values (Undecided
// included), modes as its `OperationMode` values; a row leaves as a DecisionTermValue or
// ModeTermValue in a QVariant, as the view model's records do.
class VocabularyObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Vocabulary)
    QML_SINGLETON
    Q_PROPERTY(QVariantList decisions READ decisions CONSTANT)

public:
    using QObject::QObject;
    // Every decision kind in the enumeration's order, as the view model's Decision values: the
    // chips, counts and buttons that show one each repeat over this list.
    static QVariantList decisions();
    // A value outside the enumeration is a programming error in a screen: it is reported and
    // answered with the blank row, never with a plausible wrong one.
    Q_INVOKABLE QVariant decision(int decision) const { return QVariant::fromValue(decisionTerm(decision)); }
    Q_INVOKABLE QVariant mode(int mode) const { return QVariant::fromValue(modeTerm(mode)); }
    DecisionTermValue decisionTerm(int decision) const;
    ModeTermValue modeTerm(int mode) const;
};

}  // namespace tavelin
