// State hung on a widget (or on the application object), one way for the
// whole application: a dynamic property under a "zv" name.  A flag is the
// property itself (ZVSetWidgetFlag, ZVWidgetFlag).  A helper object with
// behaviour of its own (an event filter, a list of windows) becomes a child
// of the holder, so it ends with it, and the property points to it, so it
// is found by its name and checked by its type (ZVWidgetState), never by
// searching the children for an object name.
//
// GUI thread only (the holder's thread).
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

// Makes state holder's child and hangs it on holder under name.
inline void ZVSetWidgetState(QObject& holder, const char* name, QObject* state) {
  state->setParent(&holder);
  holder.setProperty(name, QVariant::fromValue(QPointer<QObject>(state)));
}

// The state hung on holder under name when it is a T; null when there is
// none, it has gone, or it is of another type.
template <class T>
T* ZVWidgetState(const QObject& holder, const char* name) {
  return dynamic_cast<T*>(holder.property(name).value<QPointer<QObject>>().data());
}

inline void ZVSetWidgetFlag(QObject& holder, const char* name, bool on) { holder.setProperty(name, on); }
inline bool ZVWidgetFlag(const QObject& holder, const char* name) { return holder.property(name).toBool(); }
