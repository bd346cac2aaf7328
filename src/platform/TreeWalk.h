#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

namespace zpc::platform {

// A walk over the entries of a folder tree that accounts for every one of
// them: each becomes a file or a folder handed to the visitor, or is named,
// with the reason, in the open ProblemReport. Every reader of folders walks
// through it, so none can drop an entry without a word.
//
// The rule, one for every reader:
// - a folder is entered, visible or not; one whose listing fails is named;
// - a visible file is handed over; invisible files (names starting with ".")
//   are no part of a plugin and are passed over;
// - a link to a file is that file, under the link's name;
// - a link to a folder is followed once: the folder it leads to is read as if
//   it stood there, the first time a link leads to it. A link (or a folder)
//   that leads back to a folder holding it, and a second link to a folder a
//   link led to already, are named and left out;
// - dangling links, links in a circle, named pipes, sockets and devices are
//   named and left out.
//
// The walk keeps its own stack (no recursion: any depth), lists each folder
// once, and yields after every entry.
class TreeWalk {
public:
    // One entry met by the walk.
    struct Entry {
        int in = 0;          // the token of the folder holding it
        FolderItemPtr item;  // links followed
        FolderItemPtr folder;  // the folder listing it (links followed)
        QString name;        // the entry's own name (a link's, not its target's)
        // The entry as messages show it: from the top folder's name down,
        // names that are not UTF-8 escaped.
        QString path() const;

    private:
        friend class TreeWalk;
        const TreeWalk* mWalk = nullptr;
        int mFrame = -1;
    };

    class Visitor {
    public:
        virtual ~Visitor();
        // A folder to enter: answers the token its entries will carry, or a
        // negative number to pass over what it holds (the visitor has taken
        // the folder as a whole, or named why not).
        virtual int folder(const Entry& entry) = 0;
        virtual void file(const Entry& entry) = 0;
        // Every entry of the folder of that token has been met.
        virtual void leave(int token);
    };

    // Walks what the folder holds (not the folder itself); its entries carry
    // token 0. label: the folder's name as messages show it.
    static void walk(const FolderItemPtr& folder, Visitor& visitor, const QString& label);

    // The entry's name within a path shown to the user.
    static QString shown(const QString& name);

private:
    struct Frame {
        FolderItemPtr folder;
        int token = 0;
        int count = 0;
        int next = 1;
        int parent = -1;
        QString name;
        QByteArray identity;  // while it is being read
    };

    TreeWalk() = default;
    QString pathOf(int frame, const QString& name) const;
    void enter(const FolderItemPtr& folder, int token, const QString& name,
               const QByteArray& identity, int parent);
    void step(Visitor& visitor);
    // A folder met as an entry, reached through a link or not.
    void meetFolder(Visitor& visitor, const Entry& entry, bool throughLink);

    std::vector<Frame> mFrames;
    QHash<QByteArray, int> mOpen;          // identity -> frame reading it
    QHash<QByteArray, QString> mFollowed;  // identity -> the link that led there
};

}  // namespace zpc::platform
