/* Prints "server-time-ms alpha" for each change of a window's opacity. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

/* Subscribes to the window's events and prints until the window is destroyed or the connection
   ends, when the wait returns null. */
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 1;
    /* Base 0 accepts the window id in decimal or as 0x hexadecimal. */
    xcb_window_t w = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const char* name = "_NET_WM_WINDOW_OPACITY";
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
    if (!a) return 1;
    /* Property changes carry the opacity; structure events are needed for the destroy notice that
       ends the loop. */
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    xcb_generic_event_t* e;
    while ((e = xcb_wait_for_event(c))) {
        /* The top bit only marks events sent by another client, so it is masked off before
           comparing. */
        int type = e->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) break;
        if (type == XCB_PROPERTY_NOTIFY) {
            xcb_property_notify_event_t* p = (xcb_property_notify_event_t*)e;
            if (p->atom == a->atom) {
                xcb_get_property_reply_t* r =
                    xcb_get_property_reply(c, xcb_get_property(c, 0, w, a->atom, XCB_ATOM_CARDINAL, 0, 1), NULL);
                unsigned long v = r && xcb_get_property_value_length(r) == 4 ? *(uint32_t*)xcb_get_property_value(r) : 0;
                /* Scales 32 bits down to 0 to 255: 4294967295 / 16843009 is 255. */
                printf("%u %lu\n", p->time, v / 16843009ul);
                /* Without the flush, lines sent to a pipe or file would wait in the buffer. */
                fflush(stdout);
                free(r);
            }
        }
        free(e);
    }
    return 0;
}
