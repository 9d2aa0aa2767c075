package lumetra.kiv.orvel.channel.tcp;

/**
 * A connected TCP channel as the readiness poll sees it.
 *
 * <p>{@code fd} holds the channel's handle: a registry id of liborvel, 0 for no channel. The id
 * keeps its value after the channel is closed; a closed or reused id is refused by every native
 * ("Invalid FD Pointer", code -5994). {@code inPollFlag} holds the poll flags wanted
 * ({@link #POLL_READ}, {@link #POLL_WRITE}, {@link #POLL_EXCEPT} or-ed) and {@code outPollFlag}
 * receives the flags of the last poll in which the channel was ready.
 */
public abstract class TCPChannel {
    /** Registry id of the connected handle; 0 means none. */
    public int fd;
    /** Poll flags wanted. */
    public int inPollFlag;
    /** Poll flags returned by the last poll in which the channel was ready. */
    public int outPollFlag;

    public static final int POLL_READ = 1, POLL_WRITE = 2, POLL_EXCEPT = 4, POLL_ERR = 8,
            POLL_NVAL = 16, POLL_HUP = 32;
}
