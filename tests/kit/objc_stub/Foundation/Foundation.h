// Just enough of Foundation for the generated facade to be checked with
// GCC's Objective-C front ends on Linux (no Apple SDK here).
#import <objc/objc.h>
#include <stdint.h>

#define FOUNDATION_EXPORT extern
#define NS_ASSUME_NONNULL_BEGIN
#define NS_ASSUME_NONNULL_END

@interface NSObject {
  Class isa;
}
@end

// The layout GCC wants of the class behind @"..." literals.
@interface NSString : NSObject {
  char* cString;
  unsigned int length;
}
- (const char*)UTF8String;
@end

@interface NSBundle : NSObject
+ (NSBundle*)mainBundle;
- (NSString*)pathForResource:(NSString*)name ofType:(NSString*)ext;
@end
