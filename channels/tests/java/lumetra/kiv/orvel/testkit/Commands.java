package lumetra.kiv.orvel.testkit;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;

/** Runs a command to completion within a time limit (stopped by pid when it overruns). */
public final class Commands {
    private Commands() {}

    public record Result(int exit, String output) {}

    public static Result run(Duration limit, List<String> argv) throws IOException, InterruptedException {
        Path out = Files.createTempFile("orvel-cmd", ".out");
        try (Peer p = Peer.start(out, argv)) {
            int exit = p.waitFor(limit.toMillis());
            return new Result(exit, Files.readString(out, StandardCharsets.ISO_8859_1));
        } finally {
            Files.deleteIfExists(out);
        }
    }

    public static Result run(Duration limit, String... argv) throws IOException, InterruptedException {
        return run(limit, List.of(argv));
    }
}
