/* The PLC driver library: settings records, the six calls programs use and
   the two batch calls beside them. Records are laid out byte for byte; every
   other byte belongs to the driver. */
#ifndef TARVO_H
#define TARVO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the calls. Every call returns one of these or, when positive,
   the PLC's own status code (docs/protocol.md has the whole table).
   TARVO_LINK_FAILURE: no connection, time-out, broken or garbled exchange, a
   PLC that restarted under an acknowledgement, cancelled by TARVO_Uninit, or
   not initialised. */
#define TARVO_OK 0              /* success */
#define TARVO_LINK_FAILURE (-1) /* the exchange failed or its outcome is unknown */
#define TARVO_BAD_ARGUMENT (-2) /* null record, queue outside 0..255, unusable settings record */
#define TARVO_NOTHING_READ (-3) /* acknowledgement with no entry read from that queue */
#define TARVO_NOT_HANDED_OUT                                                                                 \
    (-4) /* acknowledgement through a sequence number this driver did not                                    \
            hand out from that queue on that PLC instance; nothing sent */

/* The PLC's status codes as TypedRead and MaskedWrite return them. */
#define TARVO_PLC_UNKNOWN_COMMAND 16
#define TARVO_PLC_BAD_ADDRESS 17    /* type, station, element, file or mask the PLC lacks */
#define TARVO_PLC_UNSUPPORTED 18    /* head read or acknowledgement of an unsupported queue */
#define TARVO_PLC_NOT_HEAD 19       /* acknowledgement of an entry still behind others */
#define TARVO_PLC_NO_SUCH_ENTRY 20  /* acknowledgement of a sequence number never issued */
#define TARVO_PLC_BAD_VERSION 21    /* reserved */
#define TARVO_PLC_MALFORMED 22      /* a request payload of the wrong size; also a PLC's -1 */
#define TARVO_PLC_HELLO_REQUIRED 23 /* a read or write before the hello */
#define TARVO_PLC_NOT_READ 24       /* acknowledgement through an entry no read reply carried */

/* What TARVO_InitDriverEx returns when it brings no connection up; any other
   value is the number of the new connection generation (1, 2, ...). */
#define TARVO_INIT_FAILED ((unsigned long)-1)

/* Ethernet settings, 52 bytes. */
typedef struct storeENetDefault {
    unsigned char driverArea0[16]; /* 0: driver's own settings */
    char ipAddress[16];            /* 16: dotted-decimal text with its NUL */
    unsigned char driverArea1[4];  /* 32 */
    short commType;                /* 36: 0 Ethernet */
    unsigned char driverArea2[2];  /* 38 */
    int enabled;                   /* 40: 1 */
    unsigned char driverArea3[4];  /* 44 */
    int port;                      /* 48 */
} storeENetDefault;

/* Transfer record, 2280 bytes. */
typedef struct DECBTAG {
    unsigned char driverArea[38]; /* 0: driver's own bookkeeping; after a head read or an
                                     acknowledgement bytes 0-3 hold the entry's sequence number
                                     and 4-11 the PLC's instance (little-endian) */
    short count;                  /* 38: data bytes returned */
    unsigned char data[2240];     /* 40 */
} DECBTAG;

/* The most entries one TARVO_ReadBatch hands out. */
#define TARVO_BATCH_MAX 128

/* One entry of a batch, 264 bytes. */
typedef struct TARVOENTRY {
    unsigned int sequence;     /* 0: the entry's number on its PLC instance (1, 2, ...) */
    short length;              /* 4: text bytes before the NUL, 0 to 254 */
    char text[255];            /* 6: the entry's text up to its first NUL, cut to 254 bytes, and a NUL */
    unsigned char reserved[3]; /* 261 */
} TARVOENTRY;

/* Batch record, 33808 bytes. The entries are consecutive, oldest first, all
   from one PLC instance; entries past `count` are left as they were. Address,
   port, queue, instance and sequence name an entry for good. */
typedef struct TARVOBATCH {
    unsigned long long instance;         /* 0: the PLC instance the entries came from; 0 when none */
    short count;                         /* 8: entries filled, 0 (an empty queue) to TARVO_BATCH_MAX */
    unsigned char reserved[6];           /* 10 */
    TARVOENTRY entries[TARVO_BATCH_MAX]; /* 16 */
} TARVOBATCH;

/* Fills the record with the current settings. TARVO_OK, or TARVO_BAD_ARGUMENT
   for a null record. */
short TARVO_GetConfigComm_Enet(storeENetDefault* settings);
/* Takes the settings for the next TARVO_InitDriverEx. TARVO_OK, or
   TARVO_BAD_ARGUMENT for a null record or an unusable one (an address that is
   not dotted-decimal IPv4 ending in a NUL within its 16 bytes, a port outside
   1..65535, commType other than 0). An unusable record is still taken: the
   next init then fails. The time-outs (driver area 0, bytes 0-3 and 4-7,
   unsigned little-endian ms) mean the default when 0 or above 600000, which
   includes any negative value. */
short TARVO_SetConfigComm_Enet(storeENetDefault* settings);
/* Connects and says hello, ending the current generation first. commType must
   be exactly "Ethernet" (case matters); scratch and scratchValue are not used
   and may be null. Another name returns TARVO_INIT_FAILED at once and changes
   nothing; unusable settings or a PLC that cannot be reached return it too,
   but the current generation has then ended. */
unsigned long TARVO_InitDriverEx(char* commType, void* scratch, unsigned long* scratchValue);
/* A status read (type 234, size 3) copies the PLC's status words as they come
   ("00" stays 0x3030); a head read (type 165) the entry's text cut to 254
   bytes plus a NUL, and remembers it for the acknowledgement. */
short TARVO_TypedRead(short type, short station, short file, short element, short size, DECBTAG* record);
/* An acknowledgement (type 234, mask and value 512) removes the entry the last
   head read of that queue returned, and only on the PLC instance it came from. */
short TARVO_MaskedWrite(short type, short station, short file, short element, short mask, short value,
                        DECBTAG* record);
/* Ends the current generation; a call waiting on the network returns
   TARVO_LINK_FAILURE at once. */
void TARVO_Uninit(void);

/* Reads up to maxEntries entries from the head of `queue`, leaving them in the
   queue, and remembers them for TARVO_AcknowledgeThrough. From a PLC without
   batch reads (it answers status 17) the generation falls back to one entry
   per call until the PLC restarts; the caller sees the same record. Results:
     TARVO_OK               the record holds `count` entries (0: the queue is empty)
     TARVO_LINK_FAILURE     the exchange failed (as for TARVO_TypedRead)
     TARVO_BAD_ARGUMENT     null record, queue outside 0..255, maxEntries outside
                            1..TARVO_BATCH_MAX; nothing sent
     TARVO_PLC_UNSUPPORTED  the PLC does not support the queue
     16..24                 another status of the PLC */
short TARVO_ReadBatch(short queue, short maxEntries, TARVOBATCH* batch);
/* Removes every entry of `queue` up to and including `sequence`, which must be
   one that a read of this driver handed out from that queue on PLC `instance`
   (the record's instance). Repeating it, or acknowledging through an entry
   already removed, removes nothing more. Results:
     TARVO_OK               every entry through `sequence` is gone from the PLC
     TARVO_LINK_FAILURE     the exchange failed and its outcome is unknown (the
                            next read hands the entries out again if they are
                            gone), or the PLC restarted since the read (nothing
                            sent: read again)
     TARVO_BAD_ARGUMENT     queue outside 0..255; nothing sent
     TARVO_NOTHING_READ     nothing read from that queue (since the PLC restarted); nothing sent
     TARVO_NOT_HANDED_OUT   `sequence` or `instance` names no entry handed out; nothing sent
     16..24                 another status of the PLC */
short TARVO_AcknowledgeThrough(short queue, unsigned int sequence, unsigned long long instance);

#ifdef __cplusplus
}

static_assert(sizeof(storeENetDefault) == 52);
static_assert(offsetof(storeENetDefault, ipAddress) == 16);
static_assert(offsetof(storeENetDefault, commType) == 36);
static_assert(offsetof(storeENetDefault, enabled) == 40);
static_assert(offsetof(storeENetDefault, port) == 48);
static_assert(sizeof(DECBTAG) == 2280);
static_assert(offsetof(DECBTAG, count) == 38);
static_assert(offsetof(DECBTAG, data) == 40);
static_assert(sizeof(TARVOENTRY) == 264);
static_assert(offsetof(TARVOENTRY, length) == 4);
static_assert(offsetof(TARVOENTRY, text) == 6);
static_assert(sizeof(TARVOBATCH) == 33808);
static_assert(offsetof(TARVOBATCH, count) == 8);
static_assert(offsetof(TARVOBATCH, entries) == 16);
#endif

#endif
