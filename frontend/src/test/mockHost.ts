/**
 * A stand-in for the desktop host's page primitive. It records every call and
 * keeps each command call pending until the test answers it, in any order.
 */
import { vi } from "vitest";

import { resetCurrentWindow } from "@/lib/bridge";
import type {
  CloseAnswer,
  CloseHandler,
  DialogOpenOptions,
  HostEvent,
  KorvintaHost,
} from "@/lib/host";
import type { DraggedItems } from "@/lib/openedFiles";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
  settled: boolean;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type AutoAnswer = (args: Record<string, unknown> | undefined) => unknown;

export class MockHost {
  readonly calls: RecordedCall[] = [];
  readonly dialogCalls: DialogOpenOptions[] = [];
  /** Answers for the next dialogs, in order; an Error rejects. Empty means cancelled. */
  readonly dialogAnswers: (string | string[] | null | Error)[] = [];
  /**
   * The files that stand on the disk, each with its identity, as path_exists
   * answers at once: a test that has a job write a file answers with the
   * identity it puts here, one that has the user put a file there sets another.
   */
  readonly files = new Map<string, string>();
  /** The files that links among `files` point to, by the link's path. */
  readonly linkTargets = new Map<string, string>();
  /**
   * Commands answered at once instead of staying pending. The end of every
   * flow is told to the desktop, which answers whether it showed a
   * notification: none here, unless a test says otherwise.
   */
  readonly autoAnswers = new Map<string, AutoAnswer>([
    ["flow_ended", () => false],
    // A first load: the window kept nothing, no job of a lost page runs.
    ["page_state", () => ({ state: null, job: { running: false, paused: false, answer: null } })],
    ["keep_page_state", () => null],
    // Opening a video starts the reading of its sound: none to read here.
    ["audio_peaks", () => ({ state: "silent", duration: null, peaks: [], error: null })],
    [
      "path_exists",
      (args) => {
        const fileId = this.files.get(String(args?.path)) ?? null;
        const linkTarget = this.linkTargets.get(String(args?.path)) ?? null;
        return { exists: fileId !== null, isFile: fileId !== null, fileId, linkTarget };
      },
    ],
  ]);
  private readonly listeners = new Map<string, Set<(e: HostEvent) => void>>();
  private readonly closeHandlers = new Set<CloseHandler>();
  /** What `showForQuestion` answers: whether the user had closed the window. */
  closedByUser = false;
  private readonly dragHandlers = new Set<(items: DraggedItems | null) => void>();

  readonly window = {
    minimize: vi.fn(async () => {}),
    toggleMaximize: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    startDragging: vi.fn(async () => {}),
    startResizeDragging: vi.fn(async () => {}),
    isMaximized: vi.fn(async () => false),
    onResized: vi.fn((_handler: () => void) => () => {}),
    showForQuestion: vi.fn(async () => this.closedByUser),
    onCloseRequested: (handler: CloseHandler) => {
      this.closeHandlers.add(handler);
      return () => {
        this.closeHandlers.delete(handler);
      };
    },
    onDrag: (handler: (items: DraggedItems | null) => void) => {
      this.dragHandlers.add(handler);
      return () => {
        this.dragHandlers.delete(handler);
      };
    },
  };

  readonly host: KorvintaHost = {
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        const call: RecordedCall = {
          cmd,
          args,
          settled: false,
          resolve: (v) => {
            call.settled = true;
            resolve(v);
          },
          reject: (e) => {
            call.settled = true;
            reject(e);
          },
        };
        this.calls.push(call);
        const auto = this.autoAnswers.get(cmd);
        if (auto) {
          try {
            call.resolve(auto(args));
          } catch (error) {
            call.reject(error);
          }
        }
      }),
    listen: (event, handler) => {
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
    convertFileSrc: (path) =>
      `http://127.0.0.1:4100/token/${path.split("/").map(encodeURIComponent).join("/")}`,
    dialog: {
      open: async (options) => {
        this.dialogCalls.push(options);
        const answer = this.dialogAnswers.shift();
        if (answer instanceof Error) throw answer;
        return answer ?? null;
      },
    },
    window: this.window,
    isDesktop: true,
  };

  /** Installs this host as window.__KORVINTA__. */
  install(): this {
    window.__KORVINTA__ = this.host;
    resetCurrentWindow();
    return this;
  }

  uninstall(): void {
    delete window.__KORVINTA__;
    resetCurrentWindow();
  }

  /** Calls of one command (every call when no command is named). */
  callsOf(cmd?: string): RecordedCall[] {
    return cmd ? this.calls.filter((c) => c.cmd === cmd) : [...this.calls];
  }

  /** Names of the commands called so far, in order. */
  commandNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** Unanswered calls of one command, oldest first. */
  pending(cmd?: string): RecordedCall[] {
    return this.callsOf(cmd).filter((c) => !c.settled);
  }

  /** The nth unanswered call of a command (default the oldest); throws when there is none. */
  pendingCall(cmd: string, nth = 0): RecordedCall {
    const call = this.pending(cmd)[nth];
    if (!call) throw new Error(`no pending call of ${cmd} (#${nth})`);
    return call;
  }

  resolve(cmd: string, value: unknown, nth = 0): void {
    this.pendingCall(cmd, nth).resolve(value);
  }

  reject(cmd: string, reason: unknown, nth = 0): void {
    this.pendingCall(cmd, nth).reject(reason);
  }

  /** Sends a back-end event to the page's listeners. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  /** The snapshots the page handed the window to keep, parsed, oldest first. */
  keptStates(): unknown[] {
    return this.callsOf("keep_page_state").map((c) => JSON.parse(String(c.args?.state)));
  }

  /**
   * Asks the page to finish before the window closes, as the host does (with
   * `ending` when the program is to end); settles when every handler has,
   * with the first request to keep running.
   */
  async requestClose(ending = false): Promise<Exclude<CloseAnswer, void> | undefined> {
    const answers = await Promise.allSettled(
      [...this.closeHandlers].map(async (handler) => handler({ ending })),
    );
    for (const answer of answers) {
      if (answer.status === "fulfilled" && answer.value) return answer.value;
    }
    return undefined;
  }

  /** Tells the page what a drag over the window carries (null: it has left), as the host does. */
  drag(items: DraggedItems | null): void {
    for (const handler of [...this.dragHandlers]) handler(items);
  }

  closeHandlerCount(): number {
    return this.closeHandlers.size;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

export function installMockHost(): MockHost {
  return new MockHost().install();
}
