/* The PLC driver library: settings records and the six calls programs use.
   Records are laid out byte for byte; every other byte belongs to the driver. */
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

/* The PLC's status codes as TypedRead and MaskedWrite return them. */
#define TARVO_PLC_UNKNOWN_COMMAND 16
#define TARVO_PLC_BAD_ADDRESS 17    /* type, station, element, file or mask the PLC lacks */
#define TARVO_PLC_UNSUPPORTED 18    /* head read or acknowledgement of an unsupported queue */
#define TARVO_PLC_NOT_HEAD 19       /* acknowledgement of an entry still behind others */
#define TARVO_PLC_NO_SUCH_ENTRY 20  /* acknowledgement of a sequence number never issued */
#define TARVO_PLC_BAD_VERSION 21    /* reserved */
#define TARVO_PLC_MALFORMED 22      /* a request payload of the wrong size; also a PLC's -1 */
#define TARVO_PLC_HELLO_REQUIRED 23 /* a read or write before the hello */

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
#endif

#endif
