// The system's tables as the program holds them: the slot each one is open in,
// the number of each layout MAKE_DBF creates, and the names of the tables of
// the current directory. The table engine has slots 1 to 10; these are the
// four the program uses.
#ifndef VADIZOD_LIBRARY_SYSTEM_TABLES_H_
#define VADIZOD_LIBRARY_SYSTEM_TABLES_H_

// --- Slots ------------------------------------------------------------------

// The configuration table at start-up, then the message base of the area
// being worked on, or the template message base.
inline constexpr int kBaseSlot = 1;
// The area table MSGDEF, for the whole run.
inline constexpr int kAreaSlot = 2;
// The trim's compacted copy TEMP, held exclusively from before the commit
// point until its renames are done.
inline constexpr int kCopySlot = 3;
// The node table NETNODE, only inside one LOGIT call.
inline constexpr int kNodeSlot = 10;

// --- Layouts of MAKE_DBF ------------------------------------------------------

inline constexpr int kEventsLayout = 1;    // "events"
inline constexpr int kJerksLayout = 2;     // "jerks"
inline constexpr int kNodeLayout = 3;      // "NETNODE", with its ten records
inline constexpr int kMessagesLayout = 4;  // "messages", the template message base
inline constexpr int kFilesLayout = 5;     // "Files"
inline constexpr int kLayoutCount = 5;

// --- Tables of the current directory ----------------------------------------

inline constexpr char kConfigTable[] = "vorncfg";
inline constexpr char kAreaTable[] = "MSGDEF";
inline constexpr char kNodeTable[] = "NETNODE";
inline constexpr char kTemplateTable[] = "messages";  // the template message base
inline constexpr char kTemplateDbf[] = "messages.dbf";

// The record of NETNODE whose lock serialises the activity log.
inline constexpr long kLogLockRecord = 10;

#endif  // VADIZOD_LIBRARY_SYSTEM_TABLES_H_
