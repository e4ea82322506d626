// SPDX-License-Identifier: Zlib
// libz-rs-sys's functions, linked into brelt under the prefix the build sets,
// without Rust's std: what an allocation and a panic need is here instead.
#![no_std]

extern crate libz_rs_sys;

use core::alloc::{GlobalAlloc, Layout};
use core::fmt::Write;

extern "C" {
    fn write(fd: i32, buf: *const u8, count: usize) -> isize;
    fn abort() -> !;
    fn malloc(size: usize) -> *mut u8;
    fn posix_memalign(out: *mut *mut u8, align: usize, size: usize) -> i32;
    fn free(ptr: *mut u8);
}

// Rust's own allocations, should zlib-rs make any, from the C library's
// malloc, as its z_stream's are: one heap, the one brelt holds before it
// confines itself.
struct Heap;

unsafe impl GlobalAlloc for Heap {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        // malloc aligns to 16 bytes on every architecture brelt builds for.
        if layout.align() <= 16 {
            // SAFETY: any size may be asked of malloc.
            return unsafe { malloc(layout.size()) };
        }
        let mut ptr = core::ptr::null_mut();
        // SAFETY: the alignment is a power of two, a multiple of a pointer's.
        match unsafe { posix_memalign(&mut ptr, layout.align(), layout.size()) } {
            0 => ptr,
            _ => core::ptr::null_mut(),
        }
    }

    unsafe fn dealloc(&self, ptr: *mut u8, _layout: Layout) {
        // SAFETY: ptr came from alloc above.
        unsafe { free(ptr) }
    }
}

#[global_allocator]
static HEAP: Heap = Heap;

// The message, cut to fit, on one line, in one write: the confinement
// allows brelt writes to its standard error and SIGABRT, nothing more.
struct Message {
    text: [u8; 512],
    len: usize,
}

impl Write for Message {
    fn write_str(&mut self, s: &str) -> core::fmt::Result {
        let room = self.text.len() - 1 - self.len;
        let take = s.len().min(room);
        for (to, &byte) in self.text[self.len..self.len + take].iter_mut().zip(s.as_bytes()) {
            *to = if byte == b'\n' { b' ' } else { byte };
        }
        self.len += take;
        Ok(())
    }
}

#[panic_handler]
fn panic(info: &core::panic::PanicInfo) -> ! {
    let mut m = Message {
        text: [0; 512],
        len: 0,
    };
    // Where, then what, as one line: core's own form puts a line break
    // between them.
    let _ = match info.location() {
        Some(at) => write!(m, "brelt: zlib-rs panicked at {}: {}", at, info.message()),
        None => write!(m, "brelt: zlib-rs panicked: {}", info.message()),
    };
    m.text[m.len] = b'\n';
    // SAFETY: the buffer holds len + 1 bytes; abort ends the process.
    unsafe {
        let _ = write(2, m.text.as_ptr(), m.len + 1);
        abort()
    }
}

// The test suite's inflate, in its build alone (the panic-probe feature): it
// panics at its first call, as a fault in zlib-rs's would, and the suite
// sees how brelt ends under its confinement.
#[cfg(feature = "panic-probe")]
#[no_mangle]
pub extern "C" fn brelt_probe_inflate(_strm: *mut u8, _flush: i32) -> i32 {
    panic!("the probe's inflate panics at its first call");
}
