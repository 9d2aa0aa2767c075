package lumetra.kiv.orvel.channel.tcp;

/**
 * Readiness poll over a set of connected channels.
 *
 * <p>{@link #pollNative} waits until any of the first {@code count} channels is ready for the
 * flags in its {@code inPollFlag}, writes the returned flags into {@code outPollFlag} of each
 * ready channel, and returns the indices of the ready channels in ascending order. Time-out in
 * milliseconds: 0 polls without waiting, a negative value means no limit.
 */
public class TCPPoll {
    static {
        System.loadLibrary("orvel");
        initNative();
    }

    public static native void initNative();

    public native int[] pollNative(TCPChannel[] channels, int count, int timeout) throws java.io.IOException;
}
