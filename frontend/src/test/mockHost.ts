/**
 * A stand-in for the desktop host's page primitive. It records every call and
 * keeps each command call pending until the test answers it, in any order.
 */
import { vi } from "vitest";

import { resetCurrentWindow } from "@/lib/bridge";
import type { DialogOpenOptions, HostEvent, KorvintaHost } from "@/lib/host";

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
  /** Commands answered at once instead of staying pending. */
  readonly autoAnswers = new Map<string, AutoAnswer>();
  private readonly listeners = new Map<string, Set<(e: HostEvent) => void>>();
  private readonly closeHandlers = new Set<() => Promise<void> | void>();

  readonly window = {
    minimize: vi.fn(async () => {}),
    toggleMaximize: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    startDragging: vi.fn(async () => {}),
    startResizeDragging: vi.fn(async () => {}),
    isMaximized: vi.fn(async () => false),
    onResized: vi.fn((_handler: () => void) => () => {}),
    onCloseRequested: (handler: () => Promise<void> | void) => {
      this.closeHandlers.add(handler);
      return () => {
        this.closeHandlers.delete(handler);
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

  /** Asks the page to finish before the window closes, as the host does; settles when every handler has. */
  async requestClose(): Promise<void> {
    await Promise.allSettled([...this.closeHandlers].map(async (handler) => handler()));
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
